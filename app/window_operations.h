// The table of window operations the page asks for with POST /window/<name>: each row reads its JSON
// arguments into typed values and calls one DesktopShell method.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/desktop_shell.h"

namespace plenatrix {

struct WindowOperation {
  std::string_view name;
  Reply (*run)(const nlohmann::json& args, DesktopShell& shell);
};

const std::vector<WindowOperation>& window_operations();

// Runs the named operation; an unknown name fails with "Unknown window operation {}" (code not_found).
Reply run_window_operation(DesktopShell& shell, std::string_view name, const nlohmann::json& args);

}  // namespace plenatrix
