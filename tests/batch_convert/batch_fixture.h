// Shared pieces of the batch tests: the yt-dlp stand-in, reading an archive back, the job folders left.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_home.h"
#include "tests/support/zip_reading.h"

namespace plenatrix::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

// A yt-dlp stand-in for batch jobs. It records its argv through the recorder, logs start and end times, and
// on success writes a file named after the link's last path segment into the job folder (argv[7]).
// Links containing "fail" exit 3, links containing "empty" succeed without a file, and links containing
// "slow" sleep for two minutes while the file "release" in the tool folder is missing.
inline fs::path install_batch_stand_in(const TestHome& home) {
  // The stand-in reads its arguments by position: the lists without tags and cover art.
  home.switch_tags_off();
  home.install_recorder("yt-dlp");
  fs::path tools = home.tool_folder();
  fs::rename(tools / "yt-dlp", tools / "yt-dlp-recorder");
  std::string t = tools.string();
  std::ofstream(tools / "yt-dlp")
      << "#!/bin/sh\n"
         "export PLENATRIX_RECORD_LOG='" +
             t +
             "/yt-dlp.log'\n"
             "link=\"$3\"; dir=\"$7\"\n"
             "echo \"start $(date +%s%N)\" >> '" +
             t +
             "/events'\n"
             "case \"$link\" in *fail*) export PLENATRIX_RECORD_EXIT=3 PLENATRIX_RECORD_STDOUT='partial' "
             "PLENATRIX_RECORD_STDERR='ERROR: gone';; esac\n"
             "case \"$link\" in *slow*) [ -e '" +
             t +
             "/release' ] || export PLENATRIX_RECORD_SLEEP=120;; esac\n"
             "'" +
             t +
             "/yt-dlp-recorder' \"$@\"\n"
             "code=$?\n"
             "case \"$link\" in *empty*) ;; *) [ $code -eq 0 ] && printf '%s' \"$link\" > \"$dir/${link##*/}\";; esac\n"
             "echo \"end $(date +%s%N)\" >> '" +
             t +
             "/events'\n"
             "exit $code\n";
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
  std::ofstream(tools / "aria2c") << "present";
  return tools;
}

inline Strings job_folders_left(const TestHome& home) {
  Strings left;
  for (auto& entry : fs::directory_iterator(home.temp()))
    if (entry.path().filename().string().rfind("vantorix_", 0) == 0) left.push_back(entry.path().string());
  return left;
}

inline json batch_args(const Strings& urls, const std::string& format, json archive_name = nullptr) {
  return json{{"urls", urls}, {"format", format}, {"archiveName", archive_name}};
}

inline time_t local_1980() {
  std::tm t{};
  t.tm_year = 80;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace plenatrix::testing
