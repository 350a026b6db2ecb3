// The proportional set size of a window process together with the WebKit processes it started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plenatrix::bench {

struct ProcessPss {
  pid_t pid;
  std::string name;  // the kernel's short name (comm), e.g. "WebKitWebProces"
  long kib;          // Pss from /proc/<pid>/smaps_rollup
};

// `pid` and every process below it whose name starts with "WebKit" (the web and network processes),
// each with its PSS. Other children (tools the host runs) are left out.
std::vector<ProcessPss> window_processes_pss(pid_t pid);

// The sum of the PSS of `processes`, in KiB.
long total_kib(const std::vector<ProcessPss>& processes);

}  // namespace plenatrix::bench
