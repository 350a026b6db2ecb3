// The shared accept loop: connection slots, retry after a failed accept, one report a minute.
#include "core/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>

#include "core/diagnostics.h"
#include "core/slots.h"

namespace plenatrix {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (e.g. no file handle left) the pending connection is still queued, so an
// immediate retry would fail the same way in a busy loop.
constexpr auto kRetryPause = std::chrono::milliseconds(250);
constexpr auto kReportInterval = std::chrono::minutes(1);

// The acceptor itself is gone: nothing will ever be accepted again.
bool ends_the_loop(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

}  // namespace

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, asio::any_io_executor connections,
                                         ListenerLimits limits, ConnectionHandler serve) {
  auto slots = Slots::make(connections, limits.connections);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::optional<std::chrono::steady_clock::time_point> last_report;
  for (;;) {
    auto slot = co_await slots->take();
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
    // The slot goes back when the connection's task has ended, whichever way it ended.
    asio::co_spawn(strand, serve(std::move(socket)), [held = std::move(slot)](std::exception_ptr) {});
  }
}

}  // namespace plenatrix
