// A counting limit shared by tasks on any thread: a task takes a slot before it starts, waits while
// every slot is taken, and gives the slot back when its holder goes away.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>

namespace plenatrix {

class Slots : public std::enable_shared_from_this<Slots> {
 public:
  // One taken slot; it is given back when this goes away. An empty one holds nothing.
  class Held {
   public:
    Held() = default;
    Held(Held&&) noexcept = default;
    Held& operator=(Held&& other) noexcept;
    ~Held();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class Slots;
    explicit Held(std::shared_ptr<Slots> owner) : owner_(std::move(owner)) {}
    void release();
    std::shared_ptr<Slots> owner_;
  };

  // `keep` is held as long as the slots are (the owner of `executor`, when nothing else keeps it).
  static std::shared_ptr<Slots> make(boost::asio::any_io_executor executor, std::size_t count,
                                     std::shared_ptr<void> keep = nullptr);

  // Waits for a free slot; an empty Held when the wait was cancelled.
  boost::asio::awaitable<Held> take();

  Slots(boost::asio::any_io_executor executor, std::size_t count, std::shared_ptr<void> keep = nullptr);

 private:
  std::shared_ptr<void> keep_;  // declared before the channel: it goes after it
  // Each taken slot is one message in the channel's buffer; sending waits while the buffer is full.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> taken_;
};

}  // namespace plenatrix
