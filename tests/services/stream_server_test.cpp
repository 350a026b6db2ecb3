// The media streaming server through a headless host: exact response bytes over raw sockets, the
// requested-file rules, ffmpeg's argument list, a real relayed stream, several clients at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/tool_runner.h"
#include "services/stream_server.h"
#include "tests/services/service_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::RawClient;
using testing::ServiceHost;
using testing::TestHome;

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 14\r\nConnection: close\r\n\r\nFile Not "
    "Found";

std::string ok_head(const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         "\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
}

// Percent-encodes every byte outside the unreserved set, as a page's encodeURIComponent does.
std::string encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Decodes a chunked body; fails the test on a malformed one. Records the largest chunk.
std::string dechunk(std::string_view body, std::size_t& largest) {
  std::string out;
  largest = 0;
  for (;;) {
    auto line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) {
      ADD_FAILURE() << "chunk size line missing";
      return out;
    }
    std::size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
    body.remove_prefix(line_end + 2);
    if (size == 0) {
      EXPECT_EQ(body, "\r\n") << "last chunk";
      return out;
    }
    largest = std::max(largest, size);
    out.append(body.substr(0, size));
    EXPECT_EQ(body.substr(size, 2), "\r\n");
    body.remove_prefix(size + 2);
  }
}

// The head of a raw request as Beast's parser reads it, which is how the server reads it.
boost::beast::http::fields head_of(std::string_view request) {
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser;
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(request.data(), request.size()), ec);
  EXPECT_TRUE(parser.is_header_done()) << request << ": " << ec.message();
  return parser.get().base();
}

std::string request_for(const ServiceHost& host, const std::string& query) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + host.cookie_line() + "\r\n";
}

std::string round_trip(unsigned short port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  return client.read_all();
}

TEST(StreamServer, RequestedFileIsTheLastFormDecodedFileParameter) {
  // Request lines the parser refuses are answered before the target is looked at (see
  // MalformedAndUnauthorisedRequests).
  const std::pair<std::string, std::string> cases[] = {
      {"/?file=%2Fm%2Fa%2Bb.mp3", "/m/a+b.mp3"},
      {"/?file=/m/a+b.mp3", "/m/a b.mp3"},
      {"/any/path?x=1&file=/m/a.mp3&y=2&file=/m/b.wav", "/m/b.wav"},
      {"/?file=%E2%82%AC%FF", "\xE2\x82\xAC\xEF\xBF\xBD"},  // UTF-8 with replacement
      {"/?fil%65=/a&x", "/a"},                              // the name is decoded too
      {"/?File=/a", ""},
      {"/", ""},
      // Not an origin form: nothing is requested, as the page's listener reads no target like these.
      {"", ""},
      {"/?file=\xFF", ""},
      {"/?file=/a%zz", ""},
      {"?file=/a", ""},
  };
  for (const auto& [target, file] : cases) EXPECT_EQ(requested_file(target), file) << target;
}

TEST(StreamServer, ContentTypeEchoesTheEndingCaseSensitively) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a.mp3", "audio/mpeg"},  {"/a.wav", "audio/wav"}, {"/a.m4a", "audio/mp4"}, {"/a.ogg", "audio/ogg"},
      {"/a.webm", "video/webm"}, {"/a.MP3", "video/mp4"}, {"/a.mkv", "video/mp4"}, {"/a.mp3.txt", "video/mp4"},
      {"/mp3", "video/mp4"},     {"", "video/mp4"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(stream_content_type(file), type) << file;
}

TEST(StreamServer, OnlyRequestsWithThePageCookieAreServed) {
  const std::string cookie = "plenatrix_token_4000=abc";
  const std::pair<std::string, bool> cases[] = {
      {"GET / HTTP/1.1\r\nCookie: plenatrix_token_4000=abc\r\n\r\n", true},
      {"GET / HTTP/1.1\r\ncookie:a=1; plenatrix_token_4000=abc ;b=2\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nCookie: plenatrix_token_4000=abd\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nCookie: plenatrix_token_4001=abc\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX-Cookie: plenatrix_token_4000=abc\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n\r\nCookie: plenatrix_token_4000=abc\r\n", false},  // in the body, not a header
      {"GET /?plenatrix_token_4000=abc HTTP/1.1\r\n\r\n", false},
      // Any of several Cookie headers; other programs' cookies around it of any size.
      {"GET / HTTP/1.1\r\nCookie: a=1\r\nHost: x\r\nCookie: b=2; plenatrix_token_4000=abc\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nCookie: other=" + std::string(5000, 'o') + "; plenatrix_token_4000=abc\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nCookie: a=1\r\nCookie: plenatrix_token_4000=abcd\r\n\r\n", false},
  };
  for (const auto& [request, served] : cases)
    EXPECT_EQ(carries_page_cookie(head_of(request), cookie), served) << request.substr(0, 80);
  EXPECT_FALSE(carries_page_cookie(head_of("GET / HTTP/1.1\r\nCookie: =\r\n\r\n"), ""));
}

TEST(StreamServer, ResponseBytesAndFfmpegArguments) {
  TestHome home;
  home.install_recorder("ffmpeg");
  auto media = home.root() / "media";
  fs::create_directories(media / "folder");
  for (const char* name : {"a+b.mp3", "one.mp3", "two.wav", "LOUD.MP3", "clip.webm"})
    std::ofstream(media / name) << "x";
  ASSERT_EQ(::mkfifo((media / "pipe.mp3").c_str(), 0600), 0);
  fs::create_symlink(media / "one.mp3", media / "link.mp3");
  ServiceHost host(testing::Env{{"PLENATRIX_RECORD_STDOUT", "relayed bytes"}});
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  const std::string body = "d\r\nrelayed bytes\r\n0\r\n\r\n";

  struct Case {
    std::string query;
    std::string response;
    std::string input;  // what ffmpeg was given; empty when it must not run
  };
  const std::string m = (media / "").string();
  const Case cases[] = {
      {"file=" + encode(m + "a+b.mp3"), ok_head("audio/mpeg") + body, m + "a+b.mp3"},
      {"file=" + m + "a+b.mp3", kNotFound, ""},  // the "+" reads as a space
      {"x=1&file=" + encode(m + "one.mp3") + "&file=" + encode(m + "two.wav"), ok_head("audio/wav") + body,
       m + "two.wav"},
      {"file=" + encode(m + "LOUD.MP3"), ok_head("video/mp4") + body, m + "LOUD.MP3"},
      {"file=" + encode(m + "clip.webm"), ok_head("video/webm") + body, m + "clip.webm"},
      {"file=" + encode(m + "link.mp3"), ok_head("audio/mpeg") + body, m + "link.mp3"},
      // Only regular files: a folder, a FIFO and a device are not found, and no ffmpeg starts.
      {"file=" + encode(m + "folder"), kNotFound, ""},
      {"file=" + encode(m + "pipe.mp3"), kNotFound, ""},
      {"file=/dev/zero", kNotFound, ""},
      {"file=" + encode(m + "missing.mp3"), kNotFound, ""},
      {"other=" + encode(m + "one.mp3"), kNotFound, ""},
      {"file=", kNotFound, ""},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(port, request_for(host, c.query)), c.response) << c.query;
    auto recorded = home.recorded("ffmpeg");
    if (c.input.empty()) {
      EXPECT_EQ(recorded.size(), runs) << c.query;
      continue;
    }
    ASSERT_EQ(recorded.size(), ++runs) << c.query;
    std::vector<std::string> expected{"-re",
                                      "-i",
                                      c.input,
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "ultrafast",
                                      "-tune",
                                      "zerolatency",
                                      "-c:a",
                                      "aac",
                                      "-g",
                                      "30",
                                      "-f",
                                      "mp4",
                                      "-movflags",
                                      "frag_keyframe+empty_moov",
                                      "pipe:1"};
    EXPECT_EQ(recorded.back()["argv"], nlohmann::json(expected));
  }
}

TEST(StreamServer, MalformedAndUnauthorisedRequests) {
  TestHome home;
  home.install_recorder("ffmpeg");
  auto file = home.root() / "song.mp3";
  std::ofstream(file) << "x";
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  const std::string forbidden =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nForbidden";
  const std::string bad_request =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
      "Bad Request";
  std::string query = "file=" + encode(file.string());
  std::string padding = "X-Padding: " + std::string(6000, 'p') + "\r\n";
  std::string missing = "file=" + encode((home.root() / "none.mp3").string());
  // A head the parser refuses cannot show the page cookie, wherever it stands.
  const std::pair<std::string, std::string> cases[] = {
      {"GARBAGE\r\n" + host.cookie_line() + "\r\n", forbidden},
      {"\x01\xff\xfe /\r\n" + host.cookie_line() + "\r\n", forbidden},
      {"GET\r\n" + host.cookie_line() + "\r\n", forbidden},
      {"  GET \t /?" + query + "\r\n" + host.cookie_line() + "\r\n", forbidden},
      {"GET\r\n/?" + query + "\r\n" + host.cookie_line() + "\r\n", forbidden},
      {"GET /?" + query + " HTTP/1.1\r\nBad Header: x\r\n" + host.cookie_line() + "\r\n", forbidden},
      // A head over 64 KiB.
      {"GET /?" + query + " HTTP/1.1\r\n" + host.cookie_line() + "X-Padding: " + std::string(70 * 1024, 'p') +
           "\r\n\r\n",
       forbidden},
      {"GET /?" + query + " HTTP/1.1\r\n\r\n", forbidden},  // no page cookie
      {"GET /?" + query + " HTTP/1.1\r\nCookie: plenatrix_token_" + std::to_string(host.ui_port()) + "=" +
           std::string(host.token().size(), '0') + "\r\n\r\n",
       forbidden},
      // Heads over 4096 bytes are read whole: the cookie counts wherever it stands.
      {"GET /?" + missing + " HTTP/1.1\r\n" + host.cookie_line() + padding + "\r\n", kNotFound},
      {"GET /?" + missing + " HTTP/1.1\r\n" + padding + host.cookie_line() + "\r\n", kNotFound},
      {"GET /?" + query + " HTTP/1.1\r\n" + padding + "\r\n", forbidden},
      // A NUL would cut the name short at the file system: song.mp3%00x must not stream song.mp3.
      {"GET /?" + query + "%00x HTTP/1.1\r\n" + host.cookie_line() + "\r\n", bad_request},
      {"GET /?" + query + "%00 HTTP/1.1\r\n" + host.cookie_line() + "\r\n", bad_request},
      {"GET /?file=%00" + encode(file.string()) + " HTTP/1.1\r\n" + host.cookie_line() + "\r\n", bad_request},
  };
  for (const auto& [request, response] : cases) EXPECT_EQ(round_trip(port, request), response) << request.substr(0, 80);
  EXPECT_TRUE(home.recorded("ffmpeg").empty());

  {  // connects and closes: no response at all
    RawClient silent(port);
    silent.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    EXPECT_EQ(silent.read_all(), "");
  }
  // The server still serves.
  EXPECT_EQ(round_trip(port, request_for(host, query)), ok_head("audio/mpeg") + "0\r\n\r\n");
}

TEST(StreamServer, WithoutFfmpegInTheToolFolderOnlyTheHeadIsSent) {
  TestHome home;
  auto file = home.root() / "song.wav";
  std::ofstream(file) << "x";
  ServiceHost host;  // ffmpeg is on the search path, but the tool folder has none
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(round_trip(port, request_for(host, "file=" + encode(file.string()))), ok_head("audio/wav"));
  EXPECT_TRUE(host.children("ffmpeg").empty());
}

TEST(StreamServer, GetStreamPortIsZeroUntilBoundThenThePort) {
  TestHome home;
  auto before = testing::run_plenatrix({"call", "get_stream_port"});  // no services in this mode
  EXPECT_EQ(before.exit_code, 0);
  EXPECT_EQ(before.out, "0\n");

  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  std::string reply = round_trip(
      host.ui_port(), "POST /invoke/get_stream_port HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.ui_port()) +
                          "\r\nX-Plenatrix-Token: " + host.token() +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), nlohmann::json({{"ok", port}}).dump());
}

class RealFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    auto system_ffmpeg = resolve_tool("ffmpeg");
    ASSERT_EQ(system_ffmpeg, "ffmpeg");  // nothing in the fresh tool folder yet
    fs::create_symlink("/usr/bin/ffmpeg", home.tool_folder() / "ffmpeg");
  }
  TestHome home;
};

TEST_F(RealFfmpeg, RelayedBodyIsAPlayableFragmentedMp4) {
  auto input = testing::make_tone(home.root() / "clip one.mp4", 2.0, true);
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  std::string response = round_trip(port, request_for(host, "file=" + encode(input.string())));
  std::string head = ok_head("video/mp4");
  ASSERT_EQ(response.substr(0, head.size()), head);
  std::size_t largest = 0;
  std::string body = dechunk(std::string_view(response).substr(head.size()), largest);
  EXPECT_LE(largest, 8192u);
  EXPECT_GT(body.size(), 8192u);
  auto relayed = home.root() / "relayed.mp4";
  std::ofstream(relayed, std::ios::binary) << body;
  auto probe = run_blocking(ToolRequest{
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", relayed.string()}, {}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->exit_code, 0) << probe->err_text();
  EXPECT_EQ(probe->out_text(), "h264\naac\n");
  EXPECT_TRUE(ServiceHost::eventually([&] { return host.children("ffmpeg").empty(); }));
}

TEST_F(RealFfmpeg, OnlyRegularFilesAreStreamed) {
  auto fifo = home.root() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  for (const auto& path : {home.root(), fifo, fs::path("/dev/zero")}) {
    EXPECT_EQ(round_trip(port, request_for(host, "file=" + encode(path.string()))), kNotFound) << path;
    EXPECT_TRUE(host.children("ffmpeg").empty()) << path;
  }
}

TEST_F(RealFfmpeg, BrowserSizedHeadsAndSplitWritesAreServed) {
  auto input = testing::make_tone(home.root() / "clip.mp4", 1.0, true);
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  std::string target = "/?file=" + encode(input.string());
  std::string others = "Cookie: session=" + std::string(5 * 1024, 's') + "; theme=dark\r\n";
  std::string whole = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + others +
                      host.cookie_line() + "Accept: */*\r\n\r\n";
  std::string head = ok_head("video/mp4");
  // The whole head at once; then the same head in two writes, split inside the request line and
  // inside the cookie.
  std::vector<std::vector<std::string>> sendings{
      {whole}, {whole.substr(0, 9), whole.substr(9)}, {whole.substr(0, 3000), whole.substr(3000)}};
  for (const auto& parts : sendings) {
    RawClient client(port);
    for (const auto& part : parts) {
      client.send(part);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // separate reads on the server
    }
    std::string response = client.read_all();
    ASSERT_EQ(response.substr(0, head.size()), head) << parts.size();
    std::size_t largest = 0;
    EXPECT_GT(dechunk(std::string_view(response).substr(head.size()), largest).size(), 0u);
  }
}

// Waits until the client has the response head and some of the body.
void expect_streaming(RawClient& client, const std::string& head) {
  auto& received = client.read_at_least(head.size() + 1);
  ASSERT_GT(received.size(), head.size());
  EXPECT_EQ(received.substr(0, head.size()), head);
}

// A relay whose ffmpeg is killed ends without the last chunk: the client sees a cut-off stream, never a
// complete one, and the host says why on standard error.
TEST_F(RealFfmpeg, AStreamWhoseFfmpegIsKilledIsNotEndedAsComplete) {
  auto input = testing::make_tone(home.root() / "long clip.mp4", 30.0, true);
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  RawClient client(port);
  client.send(request_for(host, "file=" + encode(input.string())));
  std::string head = ok_head("video/mp4");
  expect_streaming(client, head);
  std::vector<pid_t> ffmpeg;
  ASSERT_TRUE(ServiceHost::eventually([&] { return (ffmpeg = host.children("ffmpeg")).size() == 1; }));
  ASSERT_EQ(::kill(ffmpeg[0], SIGKILL), 0);
  std::string response = client.read_at_least(head.size() + 1) + client.read_all();
  EXPECT_FALSE(response.ends_with("\r\n0\r\n\r\n")) << "the stream was ended as complete";
  EXPECT_TRUE(host.wait_err([](const std::string& err) {
    return err.find("Media stream: ffmpeg was stopped (SIGKILL)") != std::string::npos;
  })) << host.err();
}

TEST_F(RealFfmpeg, SeveralClientsStreamAtOnceAndAFurtherOneWaitsForAFreeFfmpeg) {
  auto input = testing::make_tone(home.root() / "long.mp4", 30.0, true);
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  std::string head = ok_head("video/mp4");
  std::string request = request_for(host, "file=" + encode(input.string()));

  RawClient silent(port);   // connects first and never sends a request
  RawClient partial(port);  // sends half a head and stalls
  partial.send(request.substr(0, request.size() / 2));

  std::vector<std::unique_ptr<RawClient>> streaming;
  for (std::size_t i = 0; i < kStreamSlots; ++i) {
    streaming.push_back(std::make_unique<RawClient>(port));
    streaming.back()->send(request);
  }
  for (auto& client : streaming) expect_streaming(*client, head);
  EXPECT_EQ(host.children("ffmpeg").size(), kStreamSlots);

  // With every ffmpeg slot taken, a further client hears nothing while the others keep streaming.
  RawClient waiting(port);
  waiting.send(request);
  for (auto& client : streaming) {
    std::size_t so_far = client->read_at_least(0).size();
    client->read_at_least(so_far + 3 * 8192);
  }
  EXPECT_EQ(waiting.available(), 0u);
  EXPECT_EQ(host.children("ffmpeg").size(), kStreamSlots);

  streaming.front()->close();  // one client goes away in the middle of its stream
  expect_streaming(waiting, head);
  EXPECT_TRUE(ServiceHost::eventually([&] { return host.children("ffmpeg").size() == kStreamSlots; }));

  streaming.clear();
  waiting.close();
  EXPECT_TRUE(ServiceHost::eventually([&] { return host.children("ffmpeg").empty(); }));
}

std::size_t line_count(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

TEST_F(RealFfmpeg, AClientThatLeavesWhileWaitingGivesUpItsPlace) {
  // The tool-folder ffmpeg notes each start, then is the real one.
  auto starts = home.root() / "starts.log";
  auto shim = home.tool_folder() / "ffmpeg";
  fs::remove(shim);
  std::ofstream(shim) << "#!/bin/sh\necho started >> '" << starts.string() << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
  fs::permissions(shim, fs::perms::owner_all);
  auto input = testing::make_tone(home.root() / "long.mp4", 30.0, true);
  ServiceHost host;
  unsigned short port = host.stream_port();
  ASSERT_NE(port, 0);
  std::string head = ok_head("video/mp4");
  std::string request = request_for(host, "file=" + encode(input.string()));
  std::vector<std::unique_ptr<RawClient>> streaming;
  for (std::size_t i = 0; i < kStreamSlots; ++i) {
    streaming.push_back(std::make_unique<RawClient>(port));
    streaming.back()->send(request);
    expect_streaming(*streaming.back(), head);
  }
  {
    RawClient gone(port);  // waits for a slot, then leaves
    gone.send(request);
    for (auto& client : streaming) {
      std::size_t so_far = client->read_at_least(0).size();
      client->read_at_least(so_far + 8192);
    }
  }
  RawClient next(port);
  next.send(request);
  for (auto& client : streaming) {  // the server has the next request in hand
    std::size_t so_far = client->read_at_least(0).size();
    client->read_at_least(so_far + 8192);
  }
  streaming.front()->close();
  // The slot that frees goes to the client still there; the one that left starts no ffmpeg.
  expect_streaming(next, head);
  EXPECT_EQ(line_count(starts), kStreamSlots + 1);
  streaming.clear();
  EXPECT_TRUE(ServiceHost::eventually([&] { return host.children("ffmpeg").size() == 1; }));
}

}  // namespace
}  // namespace plenatrix
