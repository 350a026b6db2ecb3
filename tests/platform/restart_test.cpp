// restart_app: the running host is replaced by the same executable with the same arguments.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/desktop_probe.h"

namespace plenatrix::testing {
namespace {

// Runs the built program headless, reads the port and token it prints, posts restart_app with them
// and waits for a second such line in the same log. The process id is expected to stay the same,
// so one ChildProcess covers the host before and after the restart. A changed token tells the new
// image from the old one.
struct UiLine {
  unsigned short port;
  std::string token;
};

// Scans the whole log from its start on every call, so the size of the result is the number of
// starts so far. The pattern ends in a newline, which keeps a half-written line from yielding a
// shortened token.
std::vector<UiLine> ui_lines(const std::string& out) {
  std::vector<UiLine> lines;
  static const std::regex pattern(R"(Plenatrix UI: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)");
  for (std::sregex_iterator it(out.begin(), out.end(), pattern), end; it != end; ++it)
    lines.push_back({static_cast<unsigned short>(std::stoi((*it)[1])), (*it)[2]});
  return lines;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void post_restart(const UiLine& ui) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ui.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Content-Length must match the two-byte body {} at the end.
  std::string request = "POST /invoke/restart_app HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ui.port) +
                        "\r\nX-Plenatrix-Token: " + ui.token +
                        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char buffer[256];
  // Drains the reply until the connection ends or fails; its content is not looked at.
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
}

TEST(RestartApp, ReplacesTheHostWithTheSameArguments) {
  TestHome home;
  TakenReceiverPort receiver_port;
  ChildProcess host({PLENATRIX_BINARY, "--headless", "--port", "0"}, home.root() / "host");
  std::vector<UiLine> lines;
  // A host that exits early also ends the wait, so the size is asserted separately.
  ASSERT_TRUE(eventually([&] { return (lines = ui_lines(host.out())).size() == 1 || !host.running(); })) << host.err();
  ASSERT_EQ(lines.size(), 1u) << host.err();
  std::string before = command_line(host.pid());

  post_restart(lines[0]);
  ASSERT_TRUE(eventually([&] { return (lines = ui_lines(host.out())).size() == 2 || !host.running(); })) << host.err();
  ASSERT_EQ(lines.size(), 2u) << host.out() << host.err();
  EXPECT_TRUE(host.running());
  EXPECT_EQ(command_line(host.pid()), before);
  // The kernel ends each argument with a NUL byte, hence one after the last "0" too.
  EXPECT_EQ(before, std::string(PLENATRIX_BINARY) + '\0' + "--headless" + '\0' + "--port" + '\0' + "0" + '\0');
  EXPECT_NE(lines[1].token, lines[0].token) << "the same process image still answers";
  EXPECT_EQ(status_line(lines[1].port), "HTTP/1.1 403 Forbidden");
}

}  // namespace
}  // namespace plenatrix::testing
