// Starting the host's long-lived loopback services: the media streaming server and the link receiver.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/host.h"
#include "services/link_receiver.h"
#include "services/stream_server.h"

namespace plenatrix {

void start_background_services(HostContext& context) {
  // The accept loop runs on a strand of its own; each connection gets another strand of the runtime.
  boost::asio::co_spawn(boost::asio::make_strand(context.executor),
                        run_stream_server(context.executor, context.page_cookie, context.work->downloads_scope()),
                        boost::asio::detached);
  boost::asio::co_spawn(context.executor, run_link_receiver(context, read_stored_token()), boost::asio::detached);
}

}  // namespace plenatrix
