// Ending the host's process: children first, then the streams, then the process; the stop signals are
// handed from their handler to a waiting thread through a pipe.
#include "core/host_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/work_area.h"
#include "core/work_registry.h"

namespace plenatrix {

namespace {

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int signal) {
  int saved = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  ssize_t ignored = ::write(stop_pipe[1], &number, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

void end_host(WorkRegistry& work, int code) {
  stop_making_work_folders();
  work.end_children();
  remove_work_of_this_host(work.remove_work_of_running_jobs());
  std::fflush(nullptr);
  std::_Exit(code);
}

void end_host_by_signal(WorkRegistry& work, int signal) {
  stop_making_work_folders();
  work.end_children();
  remove_work_of_this_host(work.remove_work_of_running_jobs());
  std::fflush(nullptr);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // only when the signal's default action does not end the process
}

void catch_stop_signals() {
  if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int wait_for_stop_signal() {
  unsigned char number = 0;
  for (;;) {
    ssize_t got = ::read(stop_pipe[0], &number, 1);
    if (got == 1) return number;
    if (got < 0 && errno == EINTR) continue;
    // Without the pipe there is nothing to wait on; the host stays until it is ended otherwise.
    ::pause();
  }
}

}  // namespace plenatrix
