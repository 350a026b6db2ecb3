// What the kernel says about a process's TCP sockets: the inodes it holds and the rows of /proc/net/tcp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace plenatrix::testing {

// The inodes of the sockets that process `pid` holds open.
inline std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// One row of /proc/net/tcp: addresses as "HEXADDR:HEXPORT", state as two hex digits. For a listening
// socket the receive queue is the number of connections waiting to be accepted.
struct TcpRow {
  std::string local, remote, state, inode;
  std::size_t receive_queue = 0;
};

inline std::vector<TcpRow> tcp_table() {
  std::vector<TcpRow> rows;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, queues, timer, retransmits, uid, timeout;
    TcpRow row;
    fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >> uid >> timeout >>
        row.inode;
    auto colon = queues.find(':');
    if (colon != std::string::npos) row.receive_queue = std::stoul(queues.substr(colon + 1), nullptr, 16);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace plenatrix::testing
