// The command bridge through the executable: argument decoding, rejection texts, the settings commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/command_args.h"
#include "core/file_io.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::run_plenatrix;
using testing::TestHome;

// The JSON envelope the page's listener answers for one invocation.
nlohmann::json invoke_over_http(const testing::HeadlessHost& host, const std::string& command,
                                const std::string& body) {
  // The Host header has to carry the port this test host listens on, which differs from host to
  // host, so it is built from host.port() rather than fixed.
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  // The request is written out by hand. The body follows the blank line, and Content-Length is its
  // size in bytes, which std::string::size() gives even for non-ASCII paths. "Connection: close"
  // asks the listener to end the connection after this one reply.
  std::string reply = testing::raw_http(host.port(), "POST /invoke/" + command + " HTTP/1.1\r\nHost: " + local +
                                                         "\r\nConnection: close\r\nX-Plenatrix-Token: " + host.token() +
                                                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                         std::to_string(body.size()) + "\r\n\r\n" + body);
  // The JSON starts four bytes after the start of the blank line that ends the headers. Parsing
  // with exceptions off turns a body that is not JSON into a discarded value, so a caller sees it
  // fail is_object() instead of getting an exception.
  return nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
}

// Follows one setting through unset, set, and reset by null or by a missing key. The calls are
// separate runs of the executable, so a value set in one and read in the next must have gone
// through config.json, whose text is checked as well.
TEST(CommandBridge, DownloadFolderSettingRoundTrip) {
  TestHome home;
  // The space in the name checks that the path survives the command line, the JSON and the
  // settings file in one piece.
  auto chosen = home.root() / "chosen dir";
  std::filesystem::create_directories(chosen);

  // With nothing chosen yet the reply is JSON null, not an empty text and not the default folder.
  auto fresh = run_plenatrix({"call", "get_config_download_dir"});
  EXPECT_EQ(fresh.exit_code, 0);
  EXPECT_EQ(fresh.out, "null\n");

  nlohmann::json args{{"path", chosen.string()}};
  auto set = run_plenatrix({"call", "set_custom_download_dir", args.dump()});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "null\n");
  // This compares the file byte for byte: one key, no spaces, no newline at the end. Dumping the
  // path as JSON gives it the quotes and escapes that the file must hold.
  EXPECT_EQ(*read_file(home.data_folder() / "config.json"),
            "{\"custom_download_dir\":" + nlohmann::json(chosen.string()).dump() + "}");

  auto after = run_plenatrix({"call", "get_config_download_dir"});
  EXPECT_EQ(after.out, nlohmann::json(chosen.string()).dump() + "\n");
  // The folder in use, whatever the language calls it: the choice, and the Downloads folder without one.
  const nlohmann::json downloads(home.downloads().string());
  // Parsed before comparing, so key order and spacing in the output do not matter here.
  // get_config_download_dir tells only the stored choice, while this command also tells the folder
  // in use and the default.
  EXPECT_EQ(nlohmann::json::parse(run_plenatrix({"call", "get_download_dir"}).out),
            (nlohmann::json{{"path", chosen.string()}, {"chosen", true}, {"default", downloads}}));

  // null and an absent key both go back to the default folder
  for (const char* reset : {R"({"path":null})", "{}"}) {
    // The choice is stored again before each reset. Without this the "{}" round would start from
    // the null left by the first round and would pass even if an absent key changed nothing.
    run_plenatrix({"call", "set_custom_download_dir", args.dump()});
    EXPECT_EQ(run_plenatrix({"call", "set_custom_download_dir", reset}).exit_code, 0);
    // A reset keeps the file and its key and stores null as the value.
    EXPECT_EQ(*read_file(home.data_folder() / "config.json"), R"({"custom_download_dir":null})");
    EXPECT_EQ(run_plenatrix({"call", "get_config_download_dir"}).out, "null\n");
  }
  EXPECT_EQ(nlohmann::json::parse(run_plenatrix({"call", "get_download_dir"}).out),
            (nlohmann::json{{"path", downloads}, {"chosen", false}, {"default", downloads}}));
}

// A refused call exits with 1, prints nothing on standard output and puts its reason on standard
// error. The cases cover an unknown command, a missing key and values of the wrong type.
TEST(CommandBridge, RejectionTexts) {
  TestHome home;
  struct Case {
    std::vector<std::string> args;
    std::string error_prefix;
  };
  // Command names are case-sensitive, as the second case shows. The third passes no JSON at all
  // and is answered like an object without the key. A null customFormat is refused because that
  // argument is required, whereas set_custom_download_dir takes null for its path.
  const Case cases[] = {
      {{"call", "nope"}, "Command nope not found\n"},
      {{"call", "Get_Config_Download_Dir"}, "Command Get_Config_Download_Dir not found\n"},
      {{"call", "delete_temp_file"}, "command delete_temp_file missing required key path\n"},
      {{"call", "check_file_exists", R"({"customName":1,"customFormat":"mp3"})"},
       "invalid args `customName` for command `check_file_exists`: "},
      {{"call", "check_file_exists", R"({"customName":"a","customFormat":null})"},
       "invalid args `customFormat` for command `check_file_exists`: "},
      {{"call", "set_custom_download_dir", R"({"path":false})"},
       "invalid args `path` for command `set_custom_download_dir`: "},
  };
  for (const auto& c : cases) {
    auto result = run_plenatrix(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.args[1];
    EXPECT_EQ(result.out, "");
    // Only the beginning is compared. The first three texts include the newline and so pin the
    // message to its end; the others stop where the type detail begins. An output shorter than the
    // prefix simply compares unequal.
    EXPECT_EQ(result.err.substr(0, c.error_prefix.size()), c.error_prefix);
  }
  // The last case is a settings command with a bad value, so the missing file shows that the
  // refusal came before anything was written.
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "config.json"));
}

// A failed invocation's envelope names the kind of failure next to the error text, and the text is the one
// `plenatrix call` prints for the same invocation.
TEST(CommandBridge, FailureRepliesCarryTheirCode) {
  namespace fs = std::filesystem;
  // Declared before the host so that it outlives it: locals are destroyed in reverse order.
  TestHome home;
  testing::HeadlessHost host;
  const fs::path missing = home.root() / "no such folder" / "gone.wav";
  // A file that exists and is named like audio but holds plain text. It gets past the checks for a
  // missing file, so the failure comes from ffmpeg and carries tool_failed instead of not_found.
  const fs::path not_media = home.root() / "notes.mp3";
  std::ofstream(not_media) << "plain text, not audio";
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string code;
    std::string error_prefix;  // the whole text, or its beginning where it quotes a tool
  };
  // The last entry is used again below as cases[5], so a case inserted before it shifts that
  // index. download_media_stream appears twice to show one command giving two codes:
  // invalid_argument for text that is no link, tool_failed for a file ffmpeg cannot convert. The
  // waveform case ends at the regular-file check in waveform_of, before any tool is started.
  const Case cases[] = {
      {"check_file_exists",
       {{"customName", 1}, {"customFormat", "mp3"}},
       "invalid_argument",
       "invalid args `customName` for command `check_file_exists`: invalid type: integer `1`, expected a string"},
      {"download_media_stream",
       {{"url", "not a link"}, {"format", "mp3"}, {"isTemp", false}},
       "invalid_argument",
       "Invalid URL provided"},
      {"no_such_command", nlohmann::json::object(), "not_found", "Command no_such_command not found"},
      {"get_media_waveform", {{"path", missing.string()}}, "not_found", "File does not exist"},
      {"slice_media",
       {{"inputPath", missing.string()}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}},
       "not_found",
       "FFmpeg failed: " + missing.string() + ": No such file or directory"},
      {"download_media_stream",
       {{"url", not_media.string()}, {"format", "mp3"}, {"isTemp", false}},
       "tool_failed",
       "FFmpeg failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto envelope = invoke_over_http(host, c.command, c.args.dump());
    // An ASSERT, because value() below throws on anything but an object. It ends the whole test,
    // so later cases do not run after it.
    ASSERT_TRUE(envelope.is_object()) << envelope;
    EXPECT_FALSE(envelope.contains("ok"));
    EXPECT_EQ(envelope.value("code", ""), c.code);
    const std::string error = envelope.value("error", "");
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    // The same invocation is made a second time, now through the command line. The texts are
    // compared whole, so a message quoting a tool must come out alike in both runs.
    auto called = run_plenatrix({"call", c.command, c.args.dump()});
    EXPECT_EQ(called.exit_code, 1);
    EXPECT_EQ(called.err, error + "\n");
  }
  // ffmpeg's own cause follows the prefix, not an empty text.
  auto converted = invoke_over_http(host, "download_media_stream", cases[5].args.dump());
  // The prefix check in the loop would accept the bare 15 characters of "FFmpeg failed: ", so the
  // text must be longer than that.
  EXPECT_GT(converted.value("error", "").size(), std::string("FFmpeg failed: ").size()) << converted;
  // A success carries neither.
  auto fine = invoke_over_http(host, "check_file_exists", R"({"customName":"a","customFormat":"mp3"})");
  // "ok" holds the command's result, not a success flag: false here means that no file a.mp3
  // exists, and the call itself succeeded. Failures are told by the absence of "ok" and the
  // presence of "code" and "error".
  EXPECT_EQ(fine, nlohmann::json::parse(R"({"ok":false})"));
}

// Calls decode_args directly, without the executable. The order of specs is the order in which
// arguments are checked, so it decides which error is reported when several are wrong.
TEST(CommandBridge, ArgumentDecodingInTableOrder) {
  std::vector<ArgSpec> specs{{"url", ArgType::String},           {"isTemp", ArgType::Boolean},
                             {"range", ArgType::OptionalString}, {"volume", ArgType::OptionalNumber},
                             {"cuts", ArgType::CutList},         {"urls", ArgType::StringList}};
  // Covers what decoding lets through: an absent optional key, a key the table does not know, and
  // a cut written either as an object or as a pair. The pair [3,4] reads as start 3, duration 4.
  auto ok = decode_args("cmd", specs, nlohmann::json::parse(R"({"url":"u","isTemp":true,"volume":1.5,"unknown":3,
                           "cuts":[{"start_time":1,"duration":2.5},[3,4]],"urls":[]})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->string("url"), "u");
  EXPECT_TRUE(ok->boolean("isTemp"));
  EXPECT_FALSE(ok->optional_string("range"));
  EXPECT_EQ(ok->optional_number("volume"), 1.5);
  ASSERT_EQ(ok->cuts("cuts").size(), 2u);
  EXPECT_EQ(ok->cuts("cuts")[0].duration, 2.5);
  EXPECT_EQ(ok->cuts("cuts")[1].start_time, 3);
  // An empty list is a valid argument. Refusing it is left to the command, as slice_files does for
  // inputPaths.
  EXPECT_TRUE(ok->strings("urls").empty());

  struct Case {
    const char* json;
    const char* error;
  };
  // Nothing is converted between types: "true" is no boolean and "2" is no number. One bad element
  // fails the whole list, and the message names the argument but not the element's position.
  const Case failures[] = {
      // the first failing key in table order wins, even when a later key is also wrong
      {R"({"isTemp":"yes"})", "command cmd missing required key url"},
      {R"({"url":"u","isTemp":"true","cuts":[],"urls":[]})",
       "invalid args `isTemp` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {R"({"url":"u","isTemp":false,"cuts":[[1]],"urls":[]})",
       "invalid args `cuts` for command `cmd`: invalid length 1, expected struct BulkCutRange with 2 elements"},
      {R"({"url":"u","isTemp":false,"cuts":[{"start_time":1}],"urls":[]})",
       "invalid args `cuts` for command `cmd`: missing field `duration`"},
      {R"({"url":"u","isTemp":false,"cuts":[],"urls":["a",2]})",
       "invalid args `urls` for command `cmd`: invalid type: integer `2`, expected a string"},
      {R"({"url":"u","isTemp":false,"volume":"2","cuts":[],"urls":[]})",
       "invalid args `volume` for command `cmd`: invalid type: string \"2\", expected f64"},
  };
  for (const auto& c : failures) {
    auto result = decode_args("cmd", specs, nlohmann::json::parse(c.json));
    ASSERT_FALSE(result) << c.json;
    EXPECT_EQ(result.error(), c.error);
  }
}

// For optional arguments, null and an absent key mean the same, but a present value of the wrong
// type is still an error and is not treated as absent.
TEST(CommandBridge, ObjectAndNumberListArguments) {
  std::vector<ArgSpec> specs{{"quality", ArgType::OptionalObject}, {"items", ArgType::OptionalNumberList}};
  auto given = decode_args("cmd", specs, nlohmann::json::parse(R"({"quality":{"height":480},"items":[1,3]})"));
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->optional_object("quality"), nlohmann::json::parse(R"({"height":480})"));
  EXPECT_EQ(given->optional_numbers("items"), (std::vector<double>{1, 3}));
  for (const char* absent : {R"({})", R"({"quality":null,"items":null})"}) {
    auto none = decode_args("cmd", specs, nlohmann::json::parse(absent));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->optional_object("quality")) << absent;
    EXPECT_FALSE(none->optional_numbers("items")) << absent;
  }
  struct Case {
    const char* json;
    const char* error;
  };
  // The NUL is written as a JSON escape because json is a const char*: a real NUL byte would end
  // the text there. The parser turns the escape into the character, which decode_args then has to
  // find at any depth, in keys as well as values.
  const Case failures[] = {
      {R"({"quality":[480]})", "invalid args `quality` for command `cmd`: invalid type: sequence, expected a map"},
      {R"({"quality":"best"})",
       "invalid args `quality` for command `cmd`: invalid type: string \"best\", expected a map"},
      {R"({"items":[1,"2"]})", "invalid args `items` for command `cmd`: invalid type: string \"2\", expected f64"},
      {R"({"items":{"a":1}})", "invalid args `items` for command `cmd`: invalid type: map, expected a sequence"},
      // a NUL anywhere inside an object, in a key or a nested value, is refused like one in a plain text
      {"{\"quality\":{\"formatId\":\"a\\u0000b\"}}",
       "invalid args `quality` for command `cmd`: the text holds a NUL character"},
      {"{\"quality\":{\"x\":[{\"k\\u0000\":1}]}}",
       "invalid args `quality` for command `cmd`: the text holds a NUL character"},
  };
  for (const auto& c : failures) {
    auto result = decode_args("cmd", specs, nlohmann::json::parse(c.json));
    ASSERT_FALSE(result) << c.json;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(CommandBridge, FileCommands) {
  TestHome home;
  std::ofstream(home.downloads() / "song.mp3") << "x";
  std::ofstream(home.downloads() / ".mp3") << "x";
  // Name and format are trimmed separately before they are joined, so "  song " and " mp3 " find
  // song.mp3.
  EXPECT_EQ(run_plenatrix({"call", "check_file_exists", R"({"customName":"  song ","customFormat":" mp3 "})"}).out,
            "true\n");
  EXPECT_EQ(run_plenatrix({"call", "check_file_exists", R"({"customName":"other","customFormat":"mp3"})"}).out,
            "false\n");

  auto folder = home.root() / "keep";
  std::filesystem::create_directories(folder);
  auto file = home.temp() / "VantorixTemp" / "t.mp3";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  // A folder, a temporary file and a missing path get the same exit code and the same null, so
  // only the disk checks after the loop tell what was deleted.
  for (const auto& path : {folder, file, home.root() / "missing"}) {
    auto result = run_plenatrix({"call", "delete_temp_file", nlohmann::json{{"path", path.string()}}.dump()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "null\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// delete_temp_file removes only a regular file lying directly in the download command's temporary folder,
// however the path names it; every other path is left as it is, and the reply is null in every case.
TEST(CommandBridge, DeleteTempFileStaysInTheTemporaryMediaFolder) {
  namespace fs = std::filesystem;
  TestHome home;
  const fs::path temp = home.temp() / "VantorixTemp";
  fs::create_directories(temp / "sub");
  const fs::path outside = home.root() / "outside.mp3";
  std::ofstream(outside) << "mine";
  std::ofstream(temp / "inside.mp3") << "temporary";
  std::ofstream(temp / "deeper.mp3") << "temporary";
  std::ofstream(temp / "sub" / "nested.mp3") << "temporary";
  fs::create_symlink(outside, temp / "link.mp3");
  // A second way into the temporary folder, from outside it. It shows that the folder is judged by
  // where the path leads and not by how it is spelled.
  fs::create_symlink(temp, home.root() / "temp-link");
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
  fs::create_directories(temp / "folder");

  struct Case {
    std::string what;
    fs::path path;    // what the page sends
    // Kept apart from path because the two can differ: for the ".." case and the linked folder,
    // the check below looks at the plain location.
    fs::path target;  // what it names on disk
    bool deleted;
  };
  // The cases share one tree, and a file that gets deleted belongs to a single case, so no result
  // depends on an earlier deletion. The ".." path climbs out of the temporary folder and then out
  // of home.temp().
  const Case cases[] = {
      {"a file outside", outside, outside, false},
      {"a .. escape", temp / ".." / ".." / "outside.mp3", outside, false},
      {"a link in the folder to an outside file", temp / "link.mp3", temp / "link.mp3", false},
      {"a folder in the folder", temp / "folder", temp / "folder", false},
      {"a FIFO in the folder", temp / "pipe", temp / "pipe", false},
      {"a file in a subfolder", temp / "sub" / "nested.mp3", temp / "sub" / "nested.mp3", false},
      {"the folder itself", temp, temp, false},
      {"a file inside", temp / "inside.mp3", temp / "inside.mp3", true},
      {"a file inside named through a link to the folder", home.root() / "temp-link" / "deeper.mp3",
       temp / "deeper.mp3", true},
  };
  for (const auto& c : cases) {
    auto result = run_plenatrix({"call", "delete_temp_file", nlohmann::json{{"path", c.path.string()}}.dump()});
    EXPECT_EQ(result.exit_code, 0) << c.what;
    EXPECT_EQ(result.out, "null\n") << c.what;
    std::error_code ec;
    // symlink_status does not follow links, so for link.mp3 this tests the link itself; plain
    // exists() on the path would test the outside file. With the error code passed, a deleted
    // target counts as not existing and nothing throws.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.target, ec)), !c.deleted) << c.what;
  }
  // What the links pointed at is untouched too.
  EXPECT_TRUE(fs::is_regular_file(outside));
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_symlink(temp / "link.mp3"));
}

// A temporary media folder planted in the shared temporary folder is not the host's: neither a link to another
// folder nor a folder others may write to. delete_temp_file then deletes nothing there, whatever the path says.
TEST(CommandBridge, DeleteTempFileNeverDeletesInAPlantedFolder) {
  namespace fs = std::filesystem;
  struct Case {
    std::string what;
    bool link;
  };
  for (const Case& c : {Case{"a link to another user's folder", true}, Case{"a folder anyone may write to", false}}) {
    // A new home for each case, since the same path is a link in one and a real folder in the
    // other.
    TestHome home;
    const fs::path temp = home.temp() / "VantorixTemp";
    const fs::path other = home.root() / "other-user";
    fs::create_directories(other);
    if (c.link) {
      fs::create_directory_symlink(other, temp);
    } else {
      fs::create_directories(temp);
      // Set explicitly because create_directories is subject to the umask, which usually takes
      // away write permission for others.
      fs::permissions(temp, fs::perms::all);
    }
    const fs::path victim = (c.link ? other : temp) / "t.mp3";
    std::ofstream(victim) << "theirs";
    // In the link case these are two names for one file, through the planted link and directly. In
    // the folder case both are the same path, which is simply asked for twice.
    for (const auto& path : {temp / "t.mp3", victim}) {
      auto result = run_plenatrix({"call", "delete_temp_file", nlohmann::json{{"path", path.string()}}.dump()});
      EXPECT_EQ(result.exit_code, 0) << c.what;
      EXPECT_EQ(result.out, "null\n") << c.what;
    }
    EXPECT_TRUE(fs::is_regular_file(victim)) << c.what;
    // The planted link must still be a link and not have been replaced by a folder of the host's
    // own, and the planted folder must not have become a link.
    EXPECT_EQ(fs::is_symlink(temp), c.link) << "what was planted is left as it was";
  }
}

}  // namespace
}  // namespace plenatrix
