// A host's packing thread: long blocking file work (writing a ZIP archive) done away from the runtime's threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace plenatrix {

// One thread: archives are written one after another, each at the disk's pace. The host's work registry owns
// one; it lives as long as the host.
class PackingThread {
 public:
  PackingThread() = default;
  // Lets the work handed over so far finish, then ends the thread.
  ~PackingThread();
  PackingThread(const PackingThread&) = delete;
  PackingThread& operator=(const PackingThread&) = delete;

  boost::asio::any_io_executor executor() { return pool_.get_executor(); }

  // Waits until the work handed over so far is done. The host calls it as it ends, after stopping its runtime
  // and before that goes away, so that no packing outlives the runtime it resumes on.
  void finish();

 private:
  boost::asio::thread_pool pool_{1};
};

// Runs `work` on the packing thread while the awaiting task is suspended, then resumes the task on its own
// executor with what `work` returned (or rethrows what it threw there). The runtime's threads stay free for
// the page, the events and the tools meanwhile. `work` is not interrupted: a cancellation takes effect when
// it has returned, as it would after the same work done in place.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_packing_thread(PackingThread& packing, Work work) {
  using Value = std::invoke_result_t<Work&>;
  namespace asio = boost::asio;
  auto outcome =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<Value>)>(
          [&packing](auto handler, Work work) {
            // The task's executor keeps counting as busy until the task has resumed.
            auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(packing.executor(),
                       [handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
                         std::exception_ptr failure;
                         std::optional<Value> value;
                         try {
                           value.emplace(work());
                         } catch (...) {
                           failure = std::current_exception();
                         }
                         auto resume = guard.get_executor();
                         asio::post(resume, [handler = std::move(handler), failure, value = std::move(value),
                                             guard = std::move(guard)]() mutable {
                           std::move(handler)(failure, std::move(value));
                         });
                       });
          },
          asio::use_awaitable, std::move(work));
  co_return std::move(*outcome);
}

}  // namespace plenatrix
