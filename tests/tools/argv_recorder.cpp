// A stand-in for an outside tool: appends its argv and chosen environment to a log, then acts as told.
// Copied into a test home's tool folder under a tool's name (yt-dlp, ffmpeg, ...).
//   log file:   $PLENATRIX_RECORD_LOG (default: "<own path>.log"), one JSON object per line:
//               {"program":"yt-dlp","argv":[...],"PATH":"...","PYTHONIOENCODING":"..."}
//   behaviour:  $PLENATRIX_RECORD_STDOUT text written to stdout, $PLENATRIX_RECORD_STDERR to stderr,
//               $PLENATRIX_RECORD_EXIT exit code (default 0), $PLENATRIX_RECORD_TOUCH a file to create,
//               $PLENATRIX_RECORD_SLEEP seconds to sleep before exiting.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  std::string self = argv[0];
  const char* log_env = std::getenv("PLENATRIX_RECORD_LOG");
  std::string log_path = log_env ? log_env : self + ".log";
  nlohmann::json entry;
  entry["program"] = self.substr(self.find_last_of('/') + 1);
  entry["argv"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) entry["argv"].push_back(argv[i]);
  for (const char* name : {"PATH", "PYTHONIOENCODING"}) {
    const char* value = std::getenv(name);
    entry[name] = value ? nlohmann::json(value) : nlohmann::json(nullptr);
  }
  {
    std::ofstream log(log_path, std::ios::app);
    log << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  if (const char* touch = std::getenv("PLENATRIX_RECORD_TOUCH")) std::ofstream(touch) << "recorded";
  if (const char* out = std::getenv("PLENATRIX_RECORD_STDOUT")) std::cout << out << std::flush;
  if (const char* err = std::getenv("PLENATRIX_RECORD_STDERR")) std::cerr << err << std::flush;
  if (const char* sleep_s = std::getenv("PLENATRIX_RECORD_SLEEP")) ::sleep(static_cast<unsigned>(std::atoi(sleep_s)));
  const char* code = std::getenv("PLENATRIX_RECORD_EXIT");
  return code ? std::atoi(code) : 0;
}
