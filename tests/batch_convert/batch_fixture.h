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

namespace plenatrix::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

// A yt-dlp stand-in for batch jobs. It records its argv through the recorder, logs start and end times, and
// on success writes a file named after the link's last path segment into the job folder (argv[7]).
// Links containing "fail" exit 3, links containing "empty" succeed without a file, and links containing
// "slow" sleep for two minutes while the file "release" in the tool folder is missing.
inline fs::path install_batch_stand_in(const TestHome& home) {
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

struct Entry {
  std::string name;
  std::string content;
  zip_uint16_t method;
  time_t mtime;
  zip_uint8_t opsys;
  zip_uint32_t attributes;
};

inline std::vector<Entry> read_archive(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    Entry entry{st.name, std::string(st.size, '\0'), st.comp_method, st.mtime, 0, 0};
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    // Reading the whole entry makes libzip check its CRC-32.
    if (file == nullptr || zip_fread(file, entry.content.data(), st.size) != static_cast<zip_int64_t>(st.size) ||
        zip_fclose(file) != 0)
      throw std::runtime_error("cannot read entry " + entry.name);
    zip_file_get_external_attributes(archive, i, 0, &entry.opsys, &entry.attributes);
    entries.push_back(entry);
  }
  zip_close(archive);
  return entries;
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
