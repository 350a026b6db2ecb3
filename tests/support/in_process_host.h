// The host's runtime inside the test process, so that commands run exactly as the page's invocations do.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/desktop_shell.h"
#include "platform/headless_shell.h"

namespace plenatrix::testing {

class InProcessHost {
 public:
  Reply call(const std::string& name, nlohmann::json args) {
    return boost::asio::co_spawn(runtime_.context().executor, invoke(runtime_.context(), name, std::move(args)),
                                 boost::asio::use_future)
        .get();
  }
  HostRuntime& runtime() { return runtime_; }

 private:
  HostRuntime runtime_{make_headless_shell({})};
};

}  // namespace plenatrix::testing
