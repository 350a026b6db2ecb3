// A counting semaphore for the jobs of one batch: at most N jobs hold a permit, waiters served in order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>

namespace plenatrix {

class BatchLimiter {
 public:
  BatchLimiter(boost::asio::any_io_executor executor, std::size_t permits);

  // Holds one permit until destroyed.
  class Permit {
   public:
    explicit Permit(BatchLimiter* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit();

   private:
    BatchLimiter* owner_;
  };

  // Completes when a permit is free; waiters are granted permits in the order they began to wait.
  boost::asio::awaitable<Permit> acquire();

 private:
  void release();
  // Each buffered message is one permit in use; a full buffer makes further senders wait in a queue.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> taken_;
};

}  // namespace plenatrix
