// Starting the host's long-lived loopback services: the media streaming server and the link receiver.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/host.h"
#include "services/link_receiver.h"
#include "services/stream_server.h"

namespace plenatrix {

void start_background_services(HostContext& context) {
  // One strand: the streaming server serves its connections one after another.
  auto stream_strand = boost::asio::make_strand(context.executor);
  boost::asio::co_spawn(stream_strand, run_stream_server(stream_strand, context.page_cookie), boost::asio::detached);
  boost::asio::co_spawn(context.executor, run_link_receiver(context, read_stored_token()), boost::asio::detached);
}

}  // namespace plenatrix
