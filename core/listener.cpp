// The shared accept loop: connection slots, idle connections closed for waiting clients at the cap, retry
// after a failed accept, one report a minute.
#include "core/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <list>
#include <mutex>
#include <optional>

#include "core/diagnostics.h"
#include "core/slots.h"

namespace plenatrix {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (e.g. no file handle left) the pending connection is still queued, so an
// immediate retry would fail the same way in a busy loop.
constexpr auto kRetryPause = std::chrono::milliseconds(250);
constexpr auto kReportInterval = std::chrono::minutes(1);
// At the cap with a client waiting and no idle connection to close, how often to look again.
constexpr auto kLookAgain = std::chrono::milliseconds(100);

// The acceptor itself is gone: nothing will ever be accepted again.
bool ends_the_loop(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

// The open connections of one listener, oldest first.
class Registry {
 public:
  void add(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    open_.push_back(connection);
  }
  void remove(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    open_.remove(connection);
  }
  // Asks the oldest idle connection to close; false when none is idle.
  bool close_oldest_idle() {
    std::lock_guard lock(mutex_);
    for (const auto& connection : open_)
      if (!connection->busy() && connection->close_if_idle()) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> open_;
};

}  // namespace

Connection::CloseRegistration& Connection::CloseRegistration::operator=(CloseRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void Connection::CloseRegistration::reset() {
  if (!owner_) return;
  owner_->close_ = nullptr;
  owner_.reset();
}

Connection::CloseRegistration Connection::closes_with(std::function<void()> close) {
  close_ = std::move(close);
  if (close_wanted_ && !busy()) {
    close_wanted_ = false;
    close_();
  }
  return CloseRegistration(shared_from_this());
}

bool Connection::close_if_idle() {
  if (closing_.exchange(true)) return false;
  asio::post(strand_, [self = shared_from_this()] {
    // The handler may have taken up a request since it was chosen; then it stays, and may be chosen again.
    if (!self->busy()) {
      if (self->close_) self->close_();
      else self->close_wanted_ = true;
    }
    self->closing_.store(false);
  });
  return true;
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, asio::any_io_executor connections,
                                         ListenerLimits limits, ConnectionHandler serve) {
  auto slots = Slots::make(connections, limits.connections);
  auto registry = std::make_shared<Registry>();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::optional<std::chrono::steady_clock::time_point> last_report;
  for (;;) {
    // A free slot, or at the cap a waiting client: then the oldest idle connection makes way for it.
    Slots::Held slot;
    for (;;) {
      auto got = co_await (slots->take() || acceptor.async_wait(tcp::acceptor::wait_read, use_tuple));
      if (got.index() == 0) {
        slot = std::move(std::get<0>(got));
        break;
      }
      auto [wait_ec] = std::get<1>(got);
      if (wait_ec && ends_the_loop(wait_ec)) co_return;
      registry->close_oldest_idle();
      pause.expires_after(kLookAgain);
      auto freed = co_await (slots->take() || pause.async_wait(use_tuple));
      if (freed.index() == 0) {
        slot = std::move(std::get<0>(freed));
        break;
      }
    }
    if (!slot) co_return;
    auto strand = asio::make_strand(connections);
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (ec) {
      if (ends_the_loop(ec)) co_return;
      auto now = std::chrono::steady_clock::now();
      if (!last_report || now - *last_report >= kReportInterval) {
        last_report = now;
        diagnostic(limits.name + ": accepting a connection failed (" + ec.message() + "); retrying");
      }
      pause.expires_after(kRetryPause);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto connection = std::make_shared<Connection>(strand);
    registry->add(connection);
    // The connection leaves the registry and its slot goes back when its task has ended, whichever way.
    asio::co_spawn(
        strand, serve(std::move(socket), connection),
        [held = std::move(slot), registry, connection](std::exception_ptr) { registry->remove(connection); });
  }
}

}  // namespace plenatrix
