// The browser link receiver: a loopback WebSocket server that forwards the extension's tab links,
// when they carry this installation's token, to the page as the event `ext-urls-received`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_context.h"

namespace plenatrix {

// One message of the extension: the token it was built with and the links of its tabs, in tab order.
struct IncomingPayload {
  std::string token;
  std::vector<std::string> urls;
};

// The JSON object {"token": string, "urls": [string, ...]}; other members are ignored. Empty when
// the text is not JSON or a member is missing or of another type.
std::optional<IncomingPayload> parse_incoming_payload(std::string_view text);

// The text of ws.token in the data folder without surrounding white space; empty when the file is
// missing or not UTF-8 text.
std::string read_stored_token();

// The receiver's port: the setting `link_receiver_port` (9001 unless overridden).
unsigned short link_receiver_port();

// Binds 127.0.0.1 on the receiver's port and serves every connection as a task of its own for as
// long as it runs; a bind failure is reported on standard error and ends the task.
boost::asio::awaitable<void> run_link_receiver(HostContext& context, std::string stored_token);

}  // namespace plenatrix
