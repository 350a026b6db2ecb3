// The host's runtime: the multi-threaded asynchronous runtime, the event channel, the desktop shell,
// the host's work registry, the page's loopback listener, the background services, and what follows a
// finished job (the history and the desktop notice).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "app/loopback_server.h"
#include "core/desktop_shell.h"
#include "core/event_hub.h"
#include "core/finish_notices.h"
#include "core/host_context.h"
#include "core/job_history.h"

namespace plenatrix {

// Whether a host keeps its unfinished jobs in the data folder's queue for a later run (the window and the
// headless host do; a single `call` does not).
enum class QueueKeeping { none, kept };

class HostRuntime {
 public:
  // `workers`: the number of runtime threads; 0 gives one per core, at least two. Tool runs and
  // downloads are awaited, so a thread is held only while a task computes or writes a file. With a kept
  // queue, the jobs that hosts no longer running left in it become this host's (their work folders too,
  // before the start's sweep of abandoned work); resume_kept_jobs() continues them.
  explicit HostRuntime(std::unique_ptr<DesktopShell> shell, unsigned workers = 0,
                       QueueKeeping queue = QueueKeeping::none);
  ~HostRuntime();  // stops the runtime and joins its threads

  HostContext& context() { return context_; }
  EventHub& events() { return events_; }
  // This host's jobs, tool slots and children.
  WorkRegistry& work() { return *context_.work; }
  boost::asio::io_context& io() { return io_; }

  // Starts the page's listener on 127.0.0.1:port (0: chosen by the system).
  Result<std::shared_ptr<LoopbackServer>> start_loopback(unsigned short port);

  // Continues the jobs taken over from the queue at the start (once; the page's listener should run, so that
  // a page hears of them) and tells the page how many with "jobs-resumed" {"count"}. How many.
  std::size_t resume_kept_jobs();

 private:
  void follow_finished_jobs();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  EventHub events_;
  std::unique_ptr<DesktopShell> shell_;
  JobHistory history_;
  FinishNotices notices_;
  HostContext context_;
  int finish_listener_ = 0;
  std::vector<std::thread> threads_;
  std::shared_ptr<LoopbackServer> loopback_;
  std::vector<nlohmann::json> taken_over_;
};

// Starts the long-lived services (media streaming server, browser link receiver) on the runtime.
// Each one reports its own start line or failure; none stops the host.
void start_background_services(HostContext& context);

}  // namespace plenatrix
