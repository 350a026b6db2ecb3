// The many-range cut of one file: the cut list checked, then one ffmpeg run per range into a folder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_args.h"
#include "core/jobs.h"
#include "core/result.h"
#include "smart_cutter/cut_archive.h"

namespace plenatrix {

// A cut list that can be cut: not empty, and every range a real range (is_cut_range).
Status check_cut_list(const std::vector<BulkCutRange>& cuts);

// ffmpeg's own words for an input that is not a regular file, said before it starts: a FIFO or a device would
// block it.
Status check_cut_input(const std::string& input);

struct PieceCut {
  std::string input;
  std::string media_type;
  std::string base;  // the pieces are "<base>_segment_<n>.<ext>"
  std::string extension;
  std::filesystem::path folder;  // where they are written; it exists
  std::string entry_prefix;      // put before each piece's name in its archive entry ("" or "<folder>/")
};

// Cuts every range of the input in list order, within the tool slot the caller holds; the pieces as archive
// items. An input that is not a regular file fails (check_cut_input) before any run; the first range that fails
// ends the cut with its number. What was written stays in the folder for the caller to remove.
boost::asio::awaitable<Result<std::vector<ArchiveItem>>> cut_pieces(std::shared_ptr<Job> job, PieceCut cut,
                                                                    std::vector<BulkCutRange> cuts);

}  // namespace plenatrix
