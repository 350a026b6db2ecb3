// The accept loop every loopback listener runs: a cap on open connections where idle connections make way
// for new clients, and accept failures (such as running out of file handles) waited out and retried instead
// of ending the listener.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace plenatrix {

struct ListenerLimits {
  std::string name;              // names the listener in its standard-error line
  std::size_t connections = 64;  // open connections at most; at the cap an idle one is closed for a new client
};

// One open connection as its listener sees it. It starts idle; its handler marks it busy while it answers
// a request (or for good, for a connection that must stay, such as an authenticated socket) and idle
// again while it waits for the client. When a client is waiting at the cap, the listener closes the
// oldest idle connection through the function the handler registered. Everything but `busy()` and
// `close_if_idle()` is called on the connection's strand only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Forgets the registered close function when it goes away (the handler's socket is gone by then).
  class CloseRegistration {
   public:
    CloseRegistration() = default;
    explicit CloseRegistration(std::shared_ptr<Connection> owner) : owner_(std::move(owner)) {}
    CloseRegistration(CloseRegistration&&) noexcept = default;
    CloseRegistration& operator=(CloseRegistration&& other) noexcept;
    ~CloseRegistration() { reset(); }
    void reset();

   private:
    std::shared_ptr<Connection> owner_;
  };

  explicit Connection(boost::asio::any_io_executor strand) : strand_(std::move(strand)) {}

  void set_busy(bool busy) { busy_.store(busy); }
  bool busy() const { return busy_.load(); }

  // `close` ends the handler's socket, so that its pending operation fails and the handler returns.
  [[nodiscard]] CloseRegistration closes_with(std::function<void()> close);

  // From any thread: closes the connection on its strand unless it is busy by then. False when it was
  // already asked to close and has not refused yet.
  bool close_if_idle();

 private:
  boost::asio::any_io_executor strand_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> closing_{false};
  std::function<void()> close_;  // on the strand only
  bool close_wanted_ = false;    // asked to close before the handler registered its function
};

// Serves one accepted connection. The coroutine it returns must own everything it uses: it may
// outlive the loop and this function object.
using ConnectionHandler =
    std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, std::shared_ptr<Connection>)>;

// Accepts connections until the acceptor is closed; each one runs as its own task on a new strand of
// `connections`. While `limits.connections` are open and a further client is waiting, the oldest idle
// connection is closed to make room for it; when every open connection is busy, the client waits in the
// system's queue until one ends or turns idle. A failed accept is retried after a short pause; it is
// reported on standard error at most once a minute.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::any_io_executor connections, ListenerLimits limits,
                                                ConnectionHandler serve);

}  // namespace plenatrix
