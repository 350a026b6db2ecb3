// The temporary work folder and the output folder of a single download.
#include "single_convert/work_folders.h"

#include "core/folders.h"
#include "core/work_area.h"

namespace plenatrix {
namespace fs = std::filesystem;

fs::path temp_work_folder() { return private_temp_folder(kTempWorkName); }

fs::path single_output_folder(bool is_temp) { return is_temp ? temp_work_folder() : prepared_download_folder(); }

}  // namespace plenatrix
