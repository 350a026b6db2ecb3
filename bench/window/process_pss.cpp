// Walks /proc for the descendants of a process and reads each one's Pss line from smaps_rollup.
#include "bench/window/process_pss.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace plenatrix::bench {

namespace {

namespace fs = std::filesystem;

// The parent and short name of every process, from /proc/<pid>/stat ("pid (comm) state ppid ...").
std::map<pid_t, std::pair<pid_t, std::string>> process_table() {
  std::map<pid_t, std::pair<pid_t, std::string>> table;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    table[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  return table;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

}  // namespace

std::vector<ProcessPss> window_processes_pss(pid_t pid) {
  auto table = process_table();
  std::vector<ProcessPss> found;
  if (table.count(pid)) found.push_back({pid, table[pid].second, pss_kib(pid)});
  // Down through the children, grandchildren, ...; only WebKit's processes are counted.
  std::vector<pid_t> frontier{pid};
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [child, info] : table) {
      if (info.first != parent) continue;
      frontier.push_back(child);
      if (info.second.rfind("WebKit", 0) == 0) found.push_back({child, info.second, pss_kib(child)});
    }
  }
  return found;
}

long total_kib(const std::vector<ProcessPss>& processes) {
  long sum = 0;
  for (const auto& p : processes) sum += p.kib;
  return sum;
}

}  // namespace plenatrix::bench
