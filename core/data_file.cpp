// Reading the host's data files without blocking, and keeping damaged ones aside under numbered names.
#include "core/data_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "core/diagnostics.h"
#include "core/file_io.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Says once per name that something other than a regular file lies there.
void tell_not_regular(const fs::path& file) {
  static std::mutex mutex;
  static std::set<fs::path> told;
  {
    std::lock_guard lock(mutex);
    if (!told.insert(file).second) return;
  }
  diagnostic("The data file " + path_to_string(file) + " is not a regular file; it is left as it is and not used");
}

}  // namespace

DataFileRead read_data_file(const fs::path& file) {
  DataFileRead result;
  std::error_code ec;
  auto status = fs::status(file, ec);  // links followed: a link to a FIFO is no regular file either
  if (status.type() == fs::file_type::not_found) return result;
  if (ec && status.type() == fs::file_type::none) {
    result.state = DataFileRead::State::unreadable;
    result.error = ec.message();
    return result;
  }
  if (status.type() != fs::file_type::regular) {
    result.state = DataFileRead::State::not_regular;
    tell_not_regular(file);
    return result;
  }
  auto bytes = read_file(file);
  if (bytes) {
    result.state = DataFileRead::State::read;
    result.bytes = std::move(*bytes);
  } else if (bytes.error() == kNotRegularFileText) {
    // Replaced by something else since it was looked at.
    result.state = DataFileRead::State::not_regular;
    tell_not_regular(file);
  } else {
    result.state = DataFileRead::State::unreadable;
    result.error = bytes.error();
  }
  return result;
}

Result<fs::path> set_aside_damaged(const fs::path& file) {
  for (int n = 0; n < 100000; ++n) {
    fs::path kept = file;
    kept += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    // RENAME_NOREPLACE: an earlier damaged file under that name stays as it is. A file system without it
    // gets a new link and the old name's removal, which never replace an entry either.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
    if (errno == EINVAL && ::link(file.c_str(), kept.c_str()) == 0) {
      if (::unlink(file.c_str()) != 0) return fail(std::strerror(errno));
      return kept;
    }
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail(std::strerror(EEXIST));
}

}  // namespace plenatrix
