// The local services' commands.
#include "services/commands.h"

#include "core/desktop_shell.h"
#include "core/text.h"
#include "services/extension_export.h"
#include "services/stream_server.h"

namespace plenatrix {

// Both commands reply in JSON without awaiting anything; the export rewrites the extension files
// on each call, before the shell is asked to reveal their folder.
boost::asio::awaitable<Reply> get_stream_port(const Args&, HostContext&) { co_return nlohmann::json(stream_port()); }

boost::asio::awaitable<Reply> open_chrome_extension_folder(const Args&, HostContext& context) {
  auto folder = export_extension();
  context.shell.reveal(folder);
  co_return nlohmann::json(path_to_string(folder));
}

}  // namespace plenatrix
