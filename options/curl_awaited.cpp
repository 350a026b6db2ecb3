// A libcurl multi handle per transfer, driven by socket readiness and a timer of the runtime
// (curl_multi_socket_action), so that waiting for a server holds no thread.
#include "options/curl_awaited.h"

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace plenatrix {
namespace asio = boost::asio;

namespace {

// One socket curl asked to have watched. The descriptor does not own it: curl closes its sockets itself,
// after telling (CURL_POLL_REMOVE) that it no longer wants them watched.
struct Watch {
  explicit Watch(asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket = CURL_SOCKET_BAD;
  int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
  bool reading = false;
  bool writing = false;
  bool forgotten = false;
};

// Every member is used on the strand only, after start(). The task waiting for the result is held by
// a DriverFor, below.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(asio::any_io_executor executor, CURL* easy)
      : strand_(asio::make_strand(executor)), timer_(strand_), easy_(easy) {}

  virtual ~Driver() { detach(); }

  asio::strand<asio::any_io_executor>& strand() { return strand_; }

  void start() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return finish(CURLE_OUT_OF_MEMORY);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Adding asks for a time-out of zero through on_timer, which starts the transfer.
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return finish(CURLE_FAILED_INIT);
    added_ = true;
  }

 protected:
  // Hands the result to the waiting task, never inside this call.
  virtual void complete(CURLcode code) = 0;

  // Stops watching every socket and hands the easy handle back; callbacks from here on do nothing.
  void detach() {
    detaching_ = true;
    for (auto& [socket, watch] : watches_) {
      watch->forgotten = true;
      watch->descriptor.release();
    }
    watches_.clear();
    timer_.cancel();
    if (multi_ != nullptr) {
      if (added_) curl_multi_remove_handle(multi_, easy_);
      added_ = false;
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
  }

  asio::strand<asio::any_io_executor> strand_;

 private:
  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* self = static_cast<Driver*>(user);
    if (self->detaching_) return 0;
    if (what == CURL_POLL_REMOVE) {
      self->forget(socket);
      return 0;
    }
    auto& watch = self->watches_[socket];
    if (!watch) {
      watch = std::make_shared<Watch>(self->strand_);
      watch->socket = socket;
      boost::system::error_code ec;
      watch->descriptor.assign(socket, ec);
      if (ec) {
        self->watches_.erase(socket);
        return -1;  // the transfer fails rather than waiting for a socket nobody watches
      }
    }
    watch->wanted = what;
    self->arm(watch);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Driver*>(user);
    if (self->detaching_) return 0;
    self->timer_.cancel();
    if (timeout_ms < 0) return 0;
    // Never acted on inside the callback: curl is in the middle of a call.
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self = self->shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void arm(const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   [self = shared_from_this(), watch](boost::system::error_code ec) {
                                     watch->reading = false;
                                     self->ready(watch, ec, CURL_POLL_IN, CURL_CSELECT_IN);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                   [self = shared_from_this(), watch](boost::system::error_code ec) {
                                     watch->writing = false;
                                     self->ready(watch, ec, CURL_POLL_OUT, CURL_CSELECT_OUT);
                                   });
    }
  }

  void ready(const std::shared_ptr<Watch>& watch, boost::system::error_code ec, int direction, int selected) {
    if (ec || watch->forgotten || done_) return;
    // Interest may have moved to the other direction since this wait began.
    if ((watch->wanted & direction) == 0) return;
    act(watch->socket, selected);
    if (!watch->forgotten && !done_) arm(watch);
  }

  void forget(curl_socket_t socket) {
    auto found = watches_.find(socket);
    if (found == watches_.end()) return;
    found->second->forgotten = true;
    // Releasing ends the pending waits (operation_aborted) and leaves the socket open for curl to close.
    found->second->descriptor.release();
    watches_.erase(found);
  }

  void act(curl_socket_t socket, int selected) {
    if (done_) return;
    int running = 0;
    curl_multi_socket_action(multi_, socket, selected, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return finish(message->data.result);
    }
  }

  void finish(CURLcode code) {
    done_ = true;
    detach();
    complete(code);
  }

  asio::steady_timer timer_;
  CURL* easy_;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  bool done_ = false;
  bool detaching_ = false;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

template <class Handler>
class DriverFor final : public Driver {
 public:
  DriverFor(asio::any_io_executor executor, CURL* easy, Handler handler)
      : Driver(std::move(executor), easy), handler_(std::move(handler)) {}
  // The waiting task owns the easy handle: a driver dropped unfinished (its runtime destroyed) detaches
  // the handle before the task and the handle go.
  ~DriverFor() override { detach(); }

 private:
  void complete(CURLcode code) override {
    // The task resumes from the queue, on its own executor.
    asio::post(strand_, asio::append(std::move(*handler_), code));
    handler_.reset();
  }

  std::optional<Handler> handler_;
};

}  // namespace

asio::awaitable<CURLcode> perform_awaited(CURL* easy) {
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [executor, easy](auto handler) {
    // Only the pending waits and the strand's queue own the driver.
    std::shared_ptr<Driver> driver = std::make_shared<DriverFor<decltype(handler)>>(executor, easy, std::move(handler));
    auto& strand = driver->strand();
    asio::dispatch(strand, [driver] { driver->start(); });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(CURLcode)>(std::move(initiate),
                                                                                         asio::use_awaitable);
}

}  // namespace plenatrix
