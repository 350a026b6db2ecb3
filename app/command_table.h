// The command table: every command the page can invoke, its argument keys and types, and where it runs.
#pragma once

#include <vector>

#include "core/command.h"

namespace plenatrix {

const std::vector<CommandSpec>& command_table();

}  // namespace plenatrix
