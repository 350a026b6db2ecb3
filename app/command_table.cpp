// The one table of commands the page can invoke: names, argument keys and types, and how each runs.
// A command that is not in this table is answered "Command {} not found".
#include "app/command_table.h"

#include "app/app_commands.h"

namespace plenatrix {

const std::vector<CommandSpec>& command_table() {
  using enum ArgType;
  static const std::vector<CommandSpec> table = {
      {"check_file_exists", {{"customName", String}, {"customFormat", String}}, TaskCommand{check_file_exists}},
      {"get_config_download_dir", {}, TaskCommand{get_config_download_dir}},
      {"set_custom_download_dir", {{"path", OptionalString}}, TaskCommand{set_custom_download_dir}},
      {"delete_temp_file", {{"path", String}}, UiCommand{delete_temp_file}},
  };
  return table;
}

}  // namespace plenatrix
