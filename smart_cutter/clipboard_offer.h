// Offering what a cut made on the clipboard, and telling the page so: the clipboard is never replaced unsaid.
#pragma once

#include <filesystem>
#include <vector>

#include "core/host_context.h"

namespace plenatrix {

// Offers `files` on the desktop's clipboard (as a file manager's "copy" does) and, where a desktop session is
// there to own the clipboard, emits "clipboard-replaced" {"paths": [...]} for the page's notice.
void offer_on_clipboard(HostContext& context, const std::vector<std::filesystem::path>& files);

}  // namespace plenatrix
