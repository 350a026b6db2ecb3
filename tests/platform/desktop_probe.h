// What the desktop tests use to look at the application from outside: a private session bus, the
// `plenatrix` process, its X11 window, its loopback listener, and waiting for a condition.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/spawn.h"
#include "tests/support/tcp_table.h"

namespace plenatrix::testing {

// Polls `condition` until it holds or a generous deadline passes; returns whether it held.
template <class F>
bool eventually(F condition, double seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A child process with its standard output and error in files.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log_stem) {
    out_path_ = log_stem.string() + ".out";
    err_path_ = log_stem.string() + ".err";
    testing::SpawnOptions options;
    options.out = testing::StreamTo::file(out_path_);
    options.err = testing::StreamTo::file(err_path_);
    pid_ = testing::spawn_process(argv, options);
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (exit_code_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // The exit code once the process has ended by itself (waiting up to the deadline), else nothing.
  std::optional<int> wait_exit(double seconds = 60) {
    eventually([&] { return !running(); }, seconds);
    return exit_code_;
  }
  std::string out() const { return slurp(out_path_); }
  std::string err() const { return slurp(err_path_); }

 private:
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::string out_path_, err_path_;
};

// A private D-Bus session bus; its address goes into DBUS_SESSION_BUS_ADDRESS of this process.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::string socket = (folder / "bus").string();
    address_ = "unix:path=" + socket;
    std::string config = (folder / "session.conf").string();
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_ << "</listen>"
        << "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config},
        folder / "dbus-daemon");
    if (!eventually([&] { return std::filesystem::exists(socket); }, 30)) throw std::runtime_error("no session bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// The TCP ports on 127.0.0.1 that process `pid` listens on.
inline std::set<unsigned short> listening_ports(pid_t pid) {
  auto inodes = socket_inodes(pid);
  std::set<unsigned short> ports;
  for (const auto& row : tcp_table())
    if (row.state == "0A" && inodes.count(row.inode) && row.local.rfind("0100007F:", 0) == 0)
      ports.insert(static_cast<unsigned short>(std::stoul(row.local.substr(9), nullptr, 16)));
  return ports;
}

// A listening socket on a free loopback port that never answers, named to the host in an environment
// variable: by default as its link receiver's port, so that the host under test starts with that port
// taken and never touches the usual one other tests may use.
class TakenReceiverPort {
 public:
  explicit TakenReceiverPort(const char* variable = "PLENATRIX_LINK_RECEIVER_PORT", const char* prefix = "")
      : variable_(variable) {
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot hold a loopback port");
    port_ = ntohs(address.sin_port);
    ::setenv(variable_, (prefix + std::to_string(port_)).c_str(), 1);
  }
  ~TakenReceiverPort() {
    ::unsetenv(variable_);
    ::close(fd_);
  }
  unsigned short port() const { return port_; }

 private:
  const char* variable_;
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unsigned short port_ = 0;
};

// Whether process `pid` holds an established TCP connection to 127.0.0.1:port.
inline bool connected_to(pid_t pid, unsigned short port) {
  auto inodes = socket_inodes(pid);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  for (const auto& row : tcp_table())
    if (row.state == "01" && row.remote == wanted && inodes.count(row.inode)) return true;
  return false;
}

// Whether 127.0.0.1:port accepts a connection.
inline bool accepts(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The status line of a plain GET / on 127.0.0.1:port ("" when nothing answers).
inline std::string status_line(unsigned short port) {
  std::string reply =
      raw_http(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n", 10);
  return reply.substr(0, reply.find("\r\n"));
}

// Looks at top-level X11 windows.
class XProbe {
 public:
  XProbe() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no X display");
  }
  ~XProbe() { XCloseDisplay(display_); }
  Display* display() const { return display_; }

  std::optional<unsigned long> cardinal(Window window, const char* name) {
    auto data = property(window, name, XA_CARDINAL);
    if (data.empty()) return std::nullopt;
    return data[0];
  }

  std::string title(Window window) {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* bytes = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                           &format, &count, &after, &bytes) == Success &&
        bytes) {
      text.assign(reinterpret_cast<char*>(bytes), count);
      XFree(bytes);
    }
    return text;
  }

  std::string text(Window window, const char* name) {
    XTextProperty property{};
    std::string value;
    if (XGetTextProperty(display_, window, &property, XInternAtom(display_, name, False)) && property.value) {
      value.assign(reinterpret_cast<char*>(property.value), property.nitems);
      XFree(property.value);
    }
    return value;
  }

  // The top-level window "main" of process `pid` titled `name`, when it exists.
  std::optional<Window> find(pid_t pid, const std::string& name) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
      return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      if (cardinal(children[i], "_NET_WM_PID") == static_cast<unsigned long>(pid) && title(children[i]) == name &&
          text(children[i], "WM_WINDOW_ROLE") == "main")
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  bool mapped(Window window) {
    XWindowAttributes attributes{};
    XSync(display_, False);
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }

  XWindowAttributes attributes(Window window) {
    XWindowAttributes attributes{};
    XSync(display_, False);
    XGetWindowAttributes(display_, window, &attributes);
    return attributes;
  }

  // Position of the window's top-left corner on the root window.
  std::pair<int, int> position(Window window) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // The Motif hints: {flags, functions, decorations, input mode, status}.
  std::vector<unsigned long> motif_hints(Window window) {
    Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    return property(window, "_MOTIF_WM_HINTS", hints);
  }

  XSizeHints size_hints(Window window) {
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display_, window, &hints, &supplied);
    return hints;
  }

  // The number of different colours in the window's pixels (sampled every 4th pixel).
  size_t colour_count(Window window) {
    auto a = attributes(window);
    XImage* image = XGetImage(display_, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < a.height; y += 4)
      for (int x = 0; x < a.width; x += 4) colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
  }

  // What a window manager's close button sends: WM_PROTOCOLS / WM_DELETE_WINDOW.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::vector<unsigned long> property(Window window, const char* name, Atom wanted) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* bytes = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, wanted, &type, &format,
                           &count, &after, &bytes) == Success &&
        bytes) {
      if (format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(bytes);
        values.assign(longs, longs + count);
      }
      XFree(bytes);
    }
    return values;
  }
  Display* display_;
};

}  // namespace plenatrix::testing
