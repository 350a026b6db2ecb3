// The temporary work folder and the output folder of a single download.
#include "single_convert/work_folders.h"

#include "core/folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

fs::path temp_work_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  fs::path folder = base / "VantorixTemp";
  fs::create_directories(folder, ec);
  return folder;
}

fs::path single_output_folder(bool is_temp) { return is_temp ? temp_work_folder() : prepared_download_folder(); }

}  // namespace plenatrix
