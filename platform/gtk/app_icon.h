// The application's icon: the bundle icons compiled into the executable become GTK's default window icon.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "core/result.h"

namespace plenatrix::gtk {

// Sets the bundle icons (32, 128 and 256 pixels) as the default icon of every window.
// Returns the number of icons that could be read.
int install_default_window_icon();

// The largest default window icon, written whole as PNG to `folder`/`name`.png; fails with
// "No default window icon" when there is none.
Result<std::filesystem::path> export_default_window_icon(const std::filesystem::path& folder, const std::string& name);

}  // namespace plenatrix::gtk
