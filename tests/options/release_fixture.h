// Shared pieces of the tools-and-updates tests: a temporary home with a loopback release server as both
// release hosts, ZIP archives built in memory, scoped environment variables, and running a task to its end.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool encrypted = false;
  bool deflate = true;
};

// A ZIP archive with the entries in the given order.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  auto path = std::filesystem::temp_directory_path() / ("made-" + std::to_string(std::rand()) + ".zip");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
    if (entry.encrypted &&
        zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error("zip_file_set_encryption failed");
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  auto bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes.value();
}

// Names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The request targets the server saw, in order.
inline std::vector<std::string> targets(const LoopbackHttpServer& server) {
  std::vector<std::string> seen;
  for (const auto& request : server.requests()) seen.push_back(request.target);
  return seen;
}

// A temporary home whose release hosts are a loopback server and whose search path is an empty folder,
// so that no tool of the system is linked unless a test places one there.
struct ReleaseFixture {
  TestHome home;
  LoopbackHttpServer server;
  std::filesystem::path search_dir = home.root() / "bin";
  ScopedEnv download_host{"PLENATRIX_DOWNLOAD_HOST", server.origin()};
  ScopedEnv api_host{"PLENATRIX_API_HOST", server.origin()};
  ScopedEnv path{"PATH", (std::filesystem::create_directories(search_dir), search_dir.string())};
};

}  // namespace plenatrix::testing
