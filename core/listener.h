// The accept loop every loopback listener runs: a cap on open connections, and accept failures (such
// as running out of file handles) waited out and retried instead of ending the listener.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <string>

namespace plenatrix {

struct ListenerLimits {
  std::string name;              // names the listener in its standard-error line
  std::size_t connections = 64;  // open connections at most; at the cap no further one is accepted
};

// Serves one accepted connection. The coroutine it returns must own everything it uses: it may
// outlive the loop and this function object.
using ConnectionHandler = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

// Accepts connections until the acceptor is closed; each one runs as its own task on a new strand of
// `connections`. While `limits.connections` are open the loop stops accepting, so later clients wait
// in the system's queue until one ends. A failed accept is retried after a short pause; it is
// reported on standard error at most once a minute.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::any_io_executor connections, ListenerLimits limits,
                                                ConnectionHandler serve);

}  // namespace plenatrix
