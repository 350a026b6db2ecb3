// The host's own data files (config.json, history.json, ws.token, …): reading one without ever waiting on
// what lies at its name, and keeping a damaged one aside under a name of its own.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace plenatrix {

struct DataFileRead {
  enum class State {
    missing,      // nothing at the name (a dangling link included)
    read,         // a regular file, read whole into `bytes`
    not_regular,  // a FIFO, device, socket or folder (or a link to one): not opened, left as it is
    unreadable,   // a regular file that could not be read; `error` is the system's text
  };
  State state = State::missing;
  std::string bytes;
  std::string error;
};

// Reads a data file. Something other than a regular file at its name is never opened for reading (a FIFO
// would keep the reader waiting for ever) and is said once per name and process on standard error.
DataFileRead read_data_file(const std::filesystem::path& file);

// Renames a damaged data file to "<name>.bad", or to "<name>.bad.1", "<name>.bad.2", … when that name is
// taken, never replacing an earlier one. The name it now has; the error is the system's text.
Result<std::filesystem::path> set_aside_damaged(const std::filesystem::path& file);

}  // namespace plenatrix
