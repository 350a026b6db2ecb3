// What every command may reach besides its arguments: the runtime, the desktop shell, the event channel.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string>

namespace plenatrix {

class DesktopShell;
class EventHub;

struct HostContext {
  boost::asio::any_io_executor executor;  // the multi-threaded runtime that runs command tasks
  DesktopShell& shell;
  EventHub& events;
  // The page's session cookie as "name=value", once the page's listener runs; the loopback services
  // that the page uses directly serve only requests that carry it.
  std::string page_cookie = {};
};

}  // namespace plenatrix
