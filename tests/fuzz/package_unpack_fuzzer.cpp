// libFuzzer harness for unpacking a downloaded .tar.gz update: any bytes either replace the target with an
// executable regular file or leave the previous one untouched; nothing else appears anywhere.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

#include "options/package_unpack.h"
#include "tests/fuzz/scratch_folder.h"

using plenatrix::fuzz::ScratchFolder;

namespace {

constexpr std::string_view kPrevious = "the executable before the update\n";

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and shared by all later ones, so each run has to leave `out` empty.
  static const ScratchFolder scratch;
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  const auto target = scratch.out() / "plenatrix";
  // The temporary stream closes at the end of this statement, so the old bytes are in the file
  // before unpacking starts.
  std::ofstream(target, std::ios::binary) << kPrevious;

  const auto status = plenatrix::extract_top_level_file(package, "plenatrix", target);
  // Comparing the whole set catches a vanished target as well as a leftover temporary file.
  if (scratch.entries_after_run() != std::set<std::string>{"plenatrix"})
    ScratchFolder::die("the folder holds more or less than the executable");
  struct stat info {};
  // lstat does not follow links, so a symlink put in the target's place fails even if it points to
  // a regular file.
  if (lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    ScratchFolder::die("the target is not a regular file");
  if (!status) {
    if (status.error().empty()) ScratchFolder::die("a failed unpacking has no error text");
    if (contents(target) != kPrevious) ScratchFolder::die("a failed unpacking changed the target");
  } else if ((info.st_mode & 07777) != 0755) {
    // The mask keeps the setuid, setgid and sticky bits, so 04755 is rejected just like 0644.
    ScratchFolder::die("the unpacked executable is not mode 0755");
  }
  scratch.clear();
  return 0;
}
