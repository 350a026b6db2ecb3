// The folders a single download writes into: the temporary work folder VantorixTemp and the output folder.
#pragma once

#include <filesystem>

namespace plenatrix {

// The system temporary folder joined with "VantorixTemp"; created with its parents on every call
// (a failure to create it is ignored).
std::filesystem::path temp_work_folder();

// The temporary work folder when `is_temp`, else the download folder (created when missing).
std::filesystem::path single_output_folder(bool is_temp);

}  // namespace plenatrix
