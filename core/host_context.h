// What every command may reach besides its arguments: the runtime, the desktop shell, the event channel,
// the host's work registry, and the host runtime's record of finished jobs and of the page's language.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "core/work_registry.h"

namespace plenatrix {

class DesktopShell;
class EventHub;
class FinishNotices;
class JobHistory;

struct HostContext {
  boost::asio::any_io_executor executor;  // the multi-threaded runtime that runs command tasks
  DesktopShell& shell;
  EventHub& events;
  // The host's jobs, tool slots and children; a context made without a host runtime gets a registry of its own.
  std::shared_ptr<WorkRegistry> work = WorkRegistry::make(events);
  // The page's session cookie as "name=value", once the page's listener runs; the loopback services
  // that the page uses directly serve only requests that carry it.
  std::string page_cookie = {};
  // The finished top-level jobs ("Recent") and the desktop notices for them; the host runtime keeps both
  // (none in a context made without it).
  JobHistory* history = nullptr;
  FinishNotices* notices = nullptr;
};

}  // namespace plenatrix
