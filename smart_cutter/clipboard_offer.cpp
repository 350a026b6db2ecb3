// Offering what a cut made on the clipboard, and telling the page so.
#include "smart_cutter/clipboard_offer.h"

#include <nlohmann/json.hpp>

#include "core/desktop_shell.h"
#include "core/event_hub.h"
#include "core/text.h"

namespace plenatrix {

void offer_on_clipboard(HostContext& context, const std::vector<std::filesystem::path>& files) {
  context.shell.offer_files(files);
  if (!context.shell.has_desktop()) return;  // no session: nothing was replaced
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& file : files) paths.push_back(path_to_string(file));
  context.events.emit("clipboard-replaced", {{"paths", std::move(paths)}});
}

}  // namespace plenatrix
