// What every command may reach besides its arguments: the runtime, the desktop shell, the event channel.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace plenatrix {

class DesktopShell;
class EventHub;

struct HostContext {
  boost::asio::any_io_executor executor;  // the multi-threaded runtime that runs command tasks
  DesktopShell& shell;
  EventHub& events;
};

}  // namespace plenatrix
