// The folders a single download writes into: the temporary work folder VantorixTemp and the output folder.
#pragma once

#include <filesystem>

namespace plenatrix {

// The host's private temporary work folder: "VantorixTemp" in the system temporary folder when that is a folder
// only this user owns and may write to, else this process's private stand-in (private_temp_folder); made when
// missing on every call.
std::filesystem::path temp_work_folder();

// The temporary work folder when `is_temp`, else the download folder (created when missing).
std::filesystem::path single_output_folder(bool is_temp);

}  // namespace plenatrix
