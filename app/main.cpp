// The executable's entry: the desktop application (with files to open), `--headless`, `call COMMAND [JSON]`,
// --help, --version.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_app.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "core/app_version.h"
#include "core/diagnostics.h"
#include "core/host_exit.h"
#include "core/implementation_settings.h"
#include "platform/headless_shell.h"

namespace {

using namespace plenatrix;

// Picks one mode from the first argument and reports rejected arguments with exit code 2. main
// prints help or the version itself and hands everything else to run_call, run_headless or the
// desktop application. The first two catch stop signals, build a HostRuntime around a headless
// shell and normally finish through end_host, which is given the runtime's work.
constexpr const char* kUsage =
    "Usage: plenatrix [--automation] [--] [FILE...]\n"
    "       plenatrix --headless [--port N]\n"
    "       plenatrix call COMMAND [JSON]\n"
    "       plenatrix --help | --version\n"
    "\n"
    "Without arguments, opens the Plenatrix window (needs a desktop session).\n"
    "  FILE...                open the window with these files: one in Convert, several in Batch; when the\n"
    "                         window already runs in this session, it is raised and gets the files\n"
    "  --automation           open the window with WebDriver automation allowed (WebKitWebDriver)\n"
    "  --headless [--port N]  run the host without window and tray; prints the page's address\n"
    "  call COMMAND [JSON]    run one command with a JSON object of arguments and print the JSON reply\n"
    "  --help                 show this help\n"
    "  --version              print the version\n";

// The usage text without its last line break, for the diagnostic line writer.
std::string_view usage_lines() {
  std::string_view usage(kUsage);
  usage.remove_suffix(1);
  return usage;
}

void print_settings_help() {
  std::cout << "\nSettings (environment variables):\n";
  for (auto* s = settings_begin(); s != settings_end(); ++s) {
    std::cout << "  " << setting_variable(s->name) << " (default: " << s->default_value << ")\n      " << s->meaning
              << "\n";
  }
}

// Runs one command on the runtime's executor while the calling thread blocks on the future. The
// reply goes to standard output with exit code 0; a failed command gives a diagnostic and 1.
int run_call(const std::vector<std::string>& argv, const std::string& command, const std::string& args_text) {
  // With exceptions switched off, malformed text yields a discarded value instead of a throw.
  // `[1]` parses but is no object, so both cases end with 2.
  auto args = nlohmann::json::parse(args_text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    diagnostic("Arguments must be a JSON object");
    return 2;
  }
  catch_stop_signals();
  HostRuntime runtime(make_headless_shell(argv));
  // Interrupted: the command's children go with the host, which then ends by the signal it received.
  std::thread([&runtime] { end_host_by_signal(runtime.work(), wait_for_stop_signal()); }).detach();
  auto future = boost::asio::co_spawn(runtime.context().executor, invoke(runtime.context(), command, std::move(args)),
                                      boost::asio::use_future);
  Reply reply = future.get();
  if (!reply) {
    diagnostic(reply.error());
    // This call must not return: the code below dereferences reply, which holds an error here.
    end_host(runtime.work(), 1);
  }
  // The replace handler writes U+FFFD for invalid UTF-8 in the reply, where the default handler
  // would throw.
  std::cout << reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  end_host(runtime.work(), 0);
}

int run_headless(const std::vector<std::string>& argv, unsigned short port) {
  catch_stop_signals();
  // A write to a connection the browser has closed then fails with EPIPE instead of ending the
  // host.
  signal(SIGPIPE, SIG_IGN);

  HostRuntime runtime(make_headless_shell(argv), 0, QueueKeeping::kept);
  auto server = runtime.start_loopback(port);
  if (!server) {
    diagnostic(format_text("Cannot listen on 127.0.0.1:{}: {}", port, server.error()));
    return 1;
  }
  start_background_services(runtime.context());
  // Comes after the listener and the services, so a port that cannot be bound returns 1 before
  // this call.
  runtime.resume_kept_jobs();
  std::cout << ("Plenatrix UI: " + (*server)->entry_url() + "\n") << std::flush;  // one write: services print too
  wait_for_stop_signal();
  end_host(runtime.work(), 0);  // running commands are not waited for; their children are ended
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << kUsage;
    print_settings_help();
    return 0;
  }
  if (argc >= 2 && args[1] == "--version") {
    std::cout << app_version() << std::endl;
    return 0;
  }
  if (argc >= 2 && args[1] == "call") {
    if (argc < 3 || argc > 4) {
      diagnostic("Usage: plenatrix call COMMAND [JSON]");
      return 2;
    }
    return run_call(args, args[2], argc == 4 ? args[3] : "{}");
  }
  if (argc >= 2 && args[1] == "--headless") {
    unsigned long port = 0;
    if (argc == 4 && args[2] == "--port") {
      char* end = nullptr;
      port = std::strtoul(args[3].c_str(), &end, 10);
      // strtoul stops at the first character it cannot use, so "80x" leaves end at "x" and is
      // refused. Empty text leaves end at the terminator, hence its own test; an overflowing
      // number becomes ULONG_MAX and fails the range check.
      if (*end != '\0' || args[3].empty() || port > 65535) {
        diagnostic("--port needs a number from 0 to 65535");
        return 2;
      }
    } else if (argc != 2) {
      diagnostic(usage_lines());
      return 2;
    }
    return run_headless(args, static_cast<unsigned short>(port));
  }
  // The window: `plenatrix [--automation] [--] [FILE...]`; after "--" every argument is a file.
  WindowLaunch launch;
  std::size_t next = 1;
  if (argc >= 2 && args[1] == "--automation") {
    launch.automation = true;
    next = 2;
  }
  bool only_files = false;
  // `--automation a.mp4 -- -b.mp4` starts at index 2 and collects a.mp4 and -b.mp4. A second "--"
  // counts as a file, and empty arguments are dropped.
  for (; next < args.size(); ++next) {
    const std::string& arg = args[next];
    if (!only_files && arg == "--") {
      only_files = true;
    } else if (!only_files && arg.starts_with('-')) {
      diagnostic("Unknown argument: " + arg + "\n" + std::string(usage_lines()));
      return 2;
    } else if (!arg.empty()) {
      launch.files.push_back(arg);
    }
  }
  // Checked after the arguments, so an unknown option gives 2 even without a desktop session.
  if (!desktop_session_available()) {
    diagnostic(
        "Plenatrix needs a desktop session (no DISPLAY or WAYLAND_DISPLAY); run `plenatrix --headless` to use it "
        "from a browser.");
    return 1;
  }
  return run_desktop_app(args, launch);
}
