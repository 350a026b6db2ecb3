// libFuzzer harness for taking a tool out of a downloaded ZIP: any bytes give either exactly the tool, executable,
// in the target folder, or an error with the folder left empty; nothing is ever written anywhere else.
#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "options/zip_tool_extract.h"
#include "tests/fuzz/scratch_folder.h"

using plenatrix::fuzz::ScratchFolder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder scratch;
  const std::string_view archive(reinterpret_cast<const char*>(data), size);

  const auto status = plenatrix::extract_tool_from_zip(archive, scratch.out(), "ffmpeg");
  const auto names = scratch.entries_after_run();
  if (!status) {
    if (!names.empty()) ScratchFolder::die("a failed extraction left files in the tool folder");
    if (status.error().empty()) ScratchFolder::die("a failed extraction has no error text");
  } else {
    if (names != std::set<std::string>{"ffmpeg"})
      ScratchFolder::die("the tool folder holds more or less than the tool");
    struct stat info {};
    if (lstat((scratch.out() / "ffmpeg").c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      ScratchFolder::die("the extracted tool is not a regular file");
    if ((info.st_mode & 07777) != 0755) ScratchFolder::die("the extracted tool is not mode 0755");
  }
  scratch.clear();
  return 0;
}
