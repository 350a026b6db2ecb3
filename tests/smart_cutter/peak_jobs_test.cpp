// Drop-package commands: track names, the link modes with yt-dlp stand-ins, and the local modes on generated tracks.
#include <gtest/gtest.h>

#include <ctime>

#include <fstream>
#include <mutex>
#include <set>

#include "core/file_io.h"
#include "core/folders.h"
#include "smart_cutter/track_download.h"
#include "tests/smart_cutter/cutter_host.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using Strings = std::vector<std::string>;

// A yt-dlp stand-in for successful runs: titles and outcomes per link come from "<tool>.titles"
// (link TAB title TAB ok|fail|renamed); a download copies "<tool>.media" to the output template as MP3.
void install_ytdlp(const testing::TestHome& home, const fs::path& media, const std::string& titles) {
  // The three files sit side by side in the tool folder: the script itself, plus ".media" and
  // ".titles", which the script reaches through "$0". Each install overwrites the earlier set, so
  // a test can only have one table of links at a time.
  const fs::path tool = home.tool_folder() / "yt-dlp";
  fs::copy_file(media, tool.string() + ".media", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(write_file_whole(tool.string() + ".titles", titles));
  // The link is the word after "node" in a download call and after "--no-playlist" in a title
  // call. A title call has "--get-title" after "node", so that word is picked first and then
  // overwritten. The title is answered before the mode is looked at, so a "fail" link still has a
  // title and breaks only on download, while a link absent from the table fails at the title
  // already. "renamed" saves next to the requested path under another name, so the caller has to
  // look in the folder, not for the name it asked for.
  std::string script = R"(#!/bin/sh
link=""; out=""; title=0; prev=""
for a in "$@"; do
  [ "$a" = "--get-title" ] && title=1
  [ "$prev" = "--output" ] && out="$a"
  [ "$prev" = "--no-playlist" ] || [ "$prev" = "node" ] && link="$a"
  prev="$a"
done
entry=$(awk -F '\t' -v l="$link" '$1==l {print $2 "\t" $3; exit}' "$0.titles")
[ -n "$entry" ] || { echo "ERROR: Unsupported URL: $link" >&2; exit 1; }
name=$(printf '%s' "$entry" | cut -f1); mode=$(printf '%s' "$entry" | cut -f2)
if [ $title = 1 ]; then printf '%s\n' "$name"; exit 0; fi
[ "$mode" = fail ] && { echo "ERROR: download refused" >&2; exit 1; }
target=$(printf '%s' "$out" | sed 's/%(ext)s$/mp3/')
[ "$mode" = renamed ] && target="$(dirname "$target")/renamed by site.mp3"
cp "$0.media" "$target"
)";
  ASSERT_TRUE(write_file_whole(tool, script));
  // Without the execute bit the script could not be started as a program.
  fs::permissions(tool, fs::perms::owner_all);
}

// Cleaning trims outer spaces, then turns each forbidden character into one underscore: the six
// between a and b in the third case give six underscores. Control characters inside a name stay,
// and a name that is blank after trimming becomes "unnamed_track".
TEST(TrackNames, Cleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"Intro/Outro: Part 1?", "Intro_Outro_ Part 1_"}, {"   ", "unnamed_track"}, {" a\"*<>\\|b ", "a______b"},
      {"tab\tinside\x01", "tab\tinside\x01"},           {"", "unnamed_track"},
  };
  for (const auto& [source, cleaned] : cases) EXPECT_EQ(clean_track_name(source), cleaned) << source;
  // Only the last extension is dropped, so "song.final.wav" keeps ".final". A name that is not
  // valid UTF-8 falls back to "track".
  EXPECT_EQ(local_track_name("/m/My: song.final.wav"), "My_ song.final");
  EXPECT_EQ(local_track_name("/m/\xff.wav"), "track");
  // A claimed name stays taken, whether it was asked for or made by numbering. The second "a"
  // would become "a_1", but that was claimed literally, so it gets "a_2" and the third gets "a_3".
  TrackNames names;
  EXPECT_EQ(names.claim("a"), "a");
  EXPECT_EQ(names.claim("a_1"), "a_1");
  EXPECT_EQ(names.claim("a"), "a_2");
  EXPECT_EQ(names.claim("a"), "a_3");
}

// The recorder only notes its calls and leaves no media file, so each download ends without a
// track and both commands must fail. What counts here is the recorded arguments and that the job
// folders are gone afterwards.
TEST(LinkModes, ExactYtdlpArgumentsAndCleanUp) {
  CutterHost host;
  host.home.install_recorder("yt-dlp");
  std::optional<testing::ScopedEnv> title(std::in_place, "PLENATRIX_RECORD_STDOUT", "  Intro/Outro: Part 1?\n");
  auto reply = host.call("smart_cutter_mode_a", {{"url", "HTTPS://Media.Example/watch?v=a b"}});
  // ffmpeg enters the tool folder only between the two calls. Mode A therefore passes an empty
  // --ffmpeg-location and mode B passes the folder, which is the folder of the symlink and not of
  // its target.
  fs::create_symlink("/usr/bin/ffmpeg", host.home.tool_folder() / "ffmpeg");
  auto with_ffmpeg =
      host.call("smart_cutter_mode_b", {{"urls", {"https://media.example/x", "https://media.example/y"}}});
  title.reset();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Downloaded track file was not found");
  ASSERT_FALSE(with_ffmpeg);
  EXPECT_EQ(with_ffmpeg.error(), "All download and peak-slicing processes failed.");

  auto recorded = host.home.recorded("yt-dlp");
  // Each link costs a title call and a download call: two for mode A's one link and four for mode
  // B's two.
  ASSERT_EQ(recorded.size(), 6u);
  // The link reaches yt-dlp normalized: scheme and host in lower case, the space as %20, the path
  // and query otherwise as given.
  const std::string link = "https://media.example/watch?v=a%20b";
  EXPECT_EQ(recorded[0]["argv"], nlohmann::json({"--js-runtimes", "node", "--get-title", "--no-playlist", link}));
  Strings download = recorded[1]["argv"].get<Strings>();
  ASSERT_EQ(download.size(), 13u);
  // The template holds a job folder name that differs per run, so it is taken from the call
  // itself, which makes its place in the full comparison trivially equal. Its parts are checked
  // one by one below.
  const std::string output_template = download[11];
  EXPECT_EQ(download,
            (Strings{"--js-runtimes", "node", link, "--ffmpeg-location", "", "--extract-audio", "--audio-format", "mp3",
                     "--audio-quality", "0", "--output", output_template, "--no-playlist"}));
  // The template has the form job/download/name.%(ext)s, so two steps up lead to the job folder.
  const fs::path job = fs::path(output_template).parent_path().parent_path();
  EXPECT_EQ(job.parent_path(), host.home.temp() / "smart_cutter_pro");
  EXPECT_EQ(job.filename().string().substr(0, 7), "mode_a_");
  EXPECT_EQ(fs::path(output_template).filename(), "Intro_Outro_ Part 1_.%(ext)s");
  EXPECT_EQ(fs::path(output_template).parent_path().filename(), "download");
  for (const auto& r : recorded) EXPECT_EQ(r["PYTHONIOENCODING"], "utf-8");

  // Mode B: one folder per link index, and the tool folder of ffmpeg handed to yt-dlp.
  std::set<std::string> download_folders;
  for (std::size_t i = 2; i < recorded.size(); ++i) {
    Strings argv = recorded[i]["argv"].get<Strings>();
    // Title and download calls are told apart by their third argument, which is the link in a
    // download. The loop relies on no order among mode B's calls.
    if (argv[2] == "--get-title") continue;
    EXPECT_EQ(argv[4], host.home.tool_folder().string());
    download_folders.insert(fs::path(argv[11]).parent_path().filename().string());
    EXPECT_EQ(fs::path(argv[11]).parent_path().parent_path().filename().string().substr(0, 7), "mode_b_");
  }
  EXPECT_EQ(download_folders, (std::set<std::string>{"dl_0", "dl_1"}));
  // names_in gives an empty list for an absent folder as well, so this holds whether the parent
  // folder was kept or removed.
  EXPECT_EQ(testing::names_in(host.home.temp() / "smart_cutter_pro"), Strings{});
}

// Runs both link modes to finished packages, then through their failures. Checks on the job folder
// follow the successes and the failures alike, since neither may leave temporary files behind.
TEST(LinkModes, PackagesFromStandInDownloads) {
  CutterHost host;
  auto media = testing::make_tone(host.home.root() / "media.mp3", 20);
  install_ytdlp(host.home, media,
                "https://media.example/one\tIntro/Outro: Part 1?\tok\n"
                "https://media.example/two\tIntro/Outro: Part 1?\tok\n"
                "https://media.example/fail\tBroken\tfail\n"
                "https://media.example/renamed\tOther\trenamed\n");
  const fs::path custom = host.home.root() / "custom";
  fs::create_directories(custom);
  ASSERT_TRUE(write_custom_download_dir(custom.string()));

  // Mode A: always the Downloads known folder, replacing an older package.
  ASSERT_TRUE(write_file_whole(host.home.downloads() / "Other_package.zip", "old"));
  // The script saves this download as "renamed by site.mp3", yet the package and its entries carry
  // the title "Other". The entry names also show that the old text file was replaced by a real
  // archive.
  auto single = host.call("smart_cutter_mode_a", {{"url", "https://media.example/renamed"}});
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(*single, "Other_package.zip");
  EXPECT_EQ(testing::zip_entry_names(host.home.downloads() / "Other_package.zip"),
            (Strings{"Other_Full.mp3", "Other_drop_1.mp3"}));
  EXPECT_EQ(testing::names_in(custom), Strings{});

  // Mode B through the executable, to see the diagnostic lines.
  nlohmann::json urls = {"https://media.example/one", "not a url", "https://media.example/two",
                         "https://media.example/fail", "https://media.example/renamed"};
  // Two of the five links fail, one as no URL and one on download. The exit code is still 0,
  // because one usable track is enough, and each failure gets its line on standard error.
  auto run = testing::run_plenatrix({"call", "smart_cutter_mode_b", nlohmann::json{{"urls", urls}}.dump()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string archive = nlohmann::json::parse(run.out).get<std::string>();
  EXPECT_EQ(archive.substr(0, 14), "Vantorix_Bulk_");
  EXPECT_EQ(testing::names_in(custom), Strings{archive});
  EXPECT_NE(run.err.find("Failed to download URL 'not a url': Invalid URL\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(
                "Failed to download URL 'https://media.example/fail': yt-dlp download failed: ERROR: download refused"),
            std::string::npos)
      << run.err;

  // The two tracks of the same title are kept apart; every entry is listed once, tracks in list order.
  Strings entries = testing::zip_entry_names(custom / archive);
  // Three links succeed, and each adds its full track and one drop.
  ASSERT_EQ(entries.size(), 6u) << ::testing::PrintToString(entries);
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), 6u);
  const std::string a = "Intro_Outro_ Part 1_", b = "Intro_Outro_ Part 1__1";
  // The two tracks of equal title are compared as a set, so either may come first. "Other" is the
  // last link and must take the last two places.
  std::set<std::string> first_two{entries[0], entries[1], entries[2], entries[3]};
  EXPECT_TRUE(first_two == (std::set<std::string>{a + "/" + a + "_Full.mp3", a + "/" + a + "_drop_1.mp3",
                                                  b + "/" + b + "_Full.mp3", b + "/" + b + "_drop_1.mp3"}))
      << ::testing::PrintToString(entries);
  EXPECT_EQ(entries[4], "Other/Other_Full.mp3");
  EXPECT_EQ(entries[5], "Other/Other_drop_1.mp3");
  EXPECT_EQ(testing::names_in(host.home.temp() / "smart_cutter_pro"), Strings{});

  // A package made in the same second as an earlier one is numbered instead of replacing it.
  std::vector<fs::path> earlier;
  // The package name carries the local time to the second, and the second in which the next call
  // names its file is not known here. Occupying this second and the four after it makes a
  // collision certain as long as the call gets there within that time.
  for (std::time_t t = std::time(nullptr), end = t + 5; t < end; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    earlier.push_back(custom / ("Vantorix_Bulk_" + std::string(stamp) + ".zip"));
    ASSERT_TRUE(write_file_whole(earlier.back(), "earlier"));
  }
  auto again = host.call("smart_cutter_mode_b", {{"urls", {"https://media.example/renamed"}}});
  ASSERT_TRUE(again) << again.error();
  // The prefix has 14 characters and the stamp 15, as in 20250131_174502, so the numbering starts
  // at index 29.
  EXPECT_EQ(again->get<std::string>().substr(29), "_1.zip");
  for (const auto& file : earlier) EXPECT_EQ(*read_file(file), "earlier");
  for (const auto& file : earlier) fs::remove(file);
  fs::remove(custom / again->get<std::string>());

  // Every link failing, and no link at all.
  auto all_failed =
      host.call("smart_cutter_mode_b", {{"urls", {"https://media.example/fail", "https://media.example/unknown"}}});
  ASSERT_FALSE(all_failed);
  EXPECT_EQ(all_failed.error(), "All download and peak-slicing processes failed.");
  EXPECT_EQ(testing::names_in(host.home.temp() / "smart_cutter_pro"), Strings{});
  auto none = host.call("smart_cutter_mode_b", {{"urls", nlohmann::json::array()}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No URLs provided");
  auto bad_link = host.call("smart_cutter_mode_a", {{"url", "no link"}});
  ASSERT_FALSE(bad_link);
  EXPECT_EQ(bad_link.error(), "Invalid URL");
  auto failing = host.call("smart_cutter_mode_a", {{"url", "https://media.example/fail"}});
  ASSERT_FALSE(failing);
  // Mode A passes on what yt-dlp wrote to standard error unchanged, including its final newline.
  EXPECT_EQ(failing.error(), "yt-dlp download failed: ERROR: download refused\n");
  auto untitled = host.call("smart_cutter_mode_a", {{"url", "https://media.example/unknown"}});
  ASSERT_FALSE(untitled);
  EXPECT_EQ(untitled.error(), "Could not fetch title from URL");
  EXPECT_EQ(testing::names_in(host.home.temp() / "smart_cutter_pro"), Strings{});

  // An archive that cannot be written: the writer's text, and the job folder is gone all the same.
  ASSERT_TRUE(write_custom_download_dir(std::string("/proc/self")));
  auto unwritable = host.call("smart_cutter_mode_b", {{"urls", {"https://media.example/one"}}});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Failed to create ZIP file on Desktop: ")) << unwritable.error();
  EXPECT_EQ(testing::names_in(host.home.temp() / "smart_cutter_pro"), Strings{});
}

// The local modes write plain folders instead of archives. Checks of the whole download folder
// after the failing calls show that a failed run leaves no folder of its own.
TEST(LocalModes, FoldersOfDropPackages) {
  CutterHost host;
  const fs::path dir = host.home.root();
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  auto wav = testing::make_tone(dir / "a" / "song.wav", 20);
  auto mp3 = testing::make_tone(dir / "b" / "song.mp3", 20);
  std::ofstream(dir / "text.mp3") << "not audio\n";
  const fs::path downloads = host.home.downloads();

  auto single = host.call("smart_cutter_mode_a_local", {{"localPath", wav.string()}});
  ASSERT_TRUE(single) << single.error();
  const std::string folder = single->get<std::string>();
  EXPECT_EQ(folder.substr(0, 24), "ZarizOredev_Single_song_");
  // The stamp varies, so only the length is compared, using a sample stamp of the same shape: 24
  // characters of prefix and 15 of stamp.
  EXPECT_EQ(folder.size(), std::string("ZarizOredev_Single_song_20250131_174502").size());
  EXPECT_EQ(testing::names_in(downloads / folder), (Strings{"song_Full.mp3", "song_drop_1.mp3"}));
  EXPECT_NEAR(testing::probe_duration(downloads / folder / "song_Full.mp3"), 20.0, 0.1);

  auto missing = host.call("smart_cutter_mode_a_local", {{"localPath", (dir / "missing.wav").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Input file does not exist");
  auto text = host.call("smart_cutter_mode_a_local", {{"localPath", (dir / "text.mp3").string()}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "No loudness data parsed from audio file");
  EXPECT_EQ(testing::names_in(downloads), Strings{folder});

  // Both songs have the stem "song", so the second existing one becomes "song_1", in its folder
  // and in its file names. The missing path between them uses up no number.
  nlohmann::json paths = {wav.string(), (dir / "missing.wav").string(), mp3.string(), (dir / "text.mp3").string()};
  auto run =
      testing::run_plenatrix({"call", "smart_cutter_mode_b_local", nlohmann::json{{"localPaths", paths}}.dump()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string batch = nlohmann::json::parse(run.out).get<std::string>();
  EXPECT_EQ(batch.substr(0, 18), "ZarizOredev_Batch_");
  EXPECT_EQ(testing::names_in(downloads / batch), (Strings{"song", "song_1"}));
  EXPECT_EQ(testing::names_in(downloads / batch / "song_1"), (Strings{"song_1_Full.mp3", "song_1_drop_1.mp3"}));
  // An MP3 input is expected in the package byte for byte, not encoded anew.
  EXPECT_EQ(*read_file(downloads / batch / "song_1" / "song_1_Full.mp3"), *read_file(mp3));
  // The whole of standard error is compared: the unreadable track gets a line, while the missing
  // path is passed over without one.
  EXPECT_EQ(run.err, "Failed to process track 'text': No loudness data parsed from audio file\n");

  // One of the two paths exists, so the error speaks of slicing and not of a file that was not
  // found.
  auto all_failed = host.call("smart_cutter_mode_b_local",
                              {{"localPaths", {(dir / "text.mp3").string(), (dir / "gone.mp3").string()}}});
  ASSERT_FALSE(all_failed);
  EXPECT_EQ(all_failed.error(), "All local audio slicing processes failed.");
  auto none = host.call("smart_cutter_mode_b_local", {{"localPaths", nlohmann::json::array()}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No local files selected");
  EXPECT_EQ(testing::names_in(downloads), (Strings{batch, folder}));

  ASSERT_TRUE(write_custom_download_dir(std::string("/proc/self")));
  for (const auto& [command, args] :
       {std::pair<std::string, nlohmann::json>{"smart_cutter_mode_a_local", {{"localPath", wav.string()}}},
        {"smart_cutter_mode_b_local", {{"localPaths", {wav.string()}}}}}) {
    auto blocked = host.call(command, args);
    ASSERT_FALSE(blocked) << command;
    EXPECT_TRUE(blocked.error().starts_with("Failed to create output folder: ")) << blocked.error();
  }
}

// Each file is a "track" job under the command's (the one-file mode too), whose cutting stage counts up to 100 %;
// "drop-result" lists every produced file where the page can play it, and tells each file that failed, why.
TEST(LocalModes, EveryTrackIsAJobAndTheResultListsItsFiles) {
  CutterHost host;
  const fs::path dir = host.home.root();
  auto wav = testing::make_tone(dir / "song.wav", 20);
  std::ofstream(dir / "text.mp3") << "not audio\n";
  std::mutex mutex;
  std::vector<nlohmann::json> progress, results;
  // The listener writes to locals of this test, possibly from another thread, hence the lock. No
  // ASSERT may stand between here and unsubscribe: its early return would leave a listener
  // referring to variables that are gone.
  int listener = host.events().subscribe([&](const std::shared_ptr<const std::string>& frame) {
    auto event = nlohmann::json::parse(*frame);
    std::lock_guard lock(mutex);
    if (event["event"] == "job-progress") progress.push_back(event["payload"]);
    if (event["event"] == "drop-result") results.push_back(event["payload"]);
  });
  auto single = host.call("smart_cutter_mode_a_local", {{"localPath", wav.string()}, {"jobId", "one"}});
  const std::string missing = (dir / "gone.wav").string();
  auto many = host.call("smart_cutter_mode_b_local",
                        {{"localPaths", {wav.string(), (dir / "text.mp3").string(), missing}}, {"jobId", "many"}});
  host.events().unsubscribe(listener);
  ASSERT_TRUE(single) << single.error();
  ASSERT_TRUE(many) << many.error();

  std::lock_guard lock(mutex);
  std::map<std::string, std::vector<nlohmann::json>> of_track;  // by track job id
  for (const auto& e : progress)
    if (e["kind"] == "track") of_track[e["id"]].push_back(e);
  // One job comes from the first call and two from the second, for the song and the text file.
  ASSERT_EQ(of_track.size(), 3u);  // the missing file gets no job
  std::map<std::string, int> tracks_of;
  for (const auto& [id, events] : of_track) {
    const std::string parent = events.front()["parent"];
    tracks_of[parent] += 1;
    // Events are kept in order of arrival, so the last one of a track must be its final stage.
    const auto& last = events.back();
    if (last["source"] == (dir / "text.mp3").string()) {
      EXPECT_EQ(last["stage"], "failed");
      continue;
    }
    EXPECT_EQ(last["stage"], "done") << id;
    double highest = 0;
    for (const auto& e : events)
      if (e["stage"] == "cutting" && e["percent"].is_number()) highest = std::max(highest, e["percent"].get<double>());
    EXPECT_EQ(highest, 100.0) << id;
  }
  EXPECT_EQ(tracks_of, (std::map<std::string, int>{{"one", 1}, {"many", 2}}));

  // One result per command. The calls run one after the other, so "one" comes before "many".
  ASSERT_EQ(results.size(), 2u);
  const fs::path downloads = host.home.downloads();
  EXPECT_EQ(results[0]["id"], "one");
  // The command answers with the folder's name alone, while the event carries its full path.
  EXPECT_EQ(results[0]["package"], (downloads / single->get<std::string>()).string());
  EXPECT_EQ(results[0]["archive"], false);
  ASSERT_EQ(results[0]["tracks"].size(), 1u);
  const auto& files = results[0]["tracks"][0]["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["name"], "song_Full.mp3");
  EXPECT_EQ(files[1]["name"], "song_drop_1.mp3");
  for (const auto& file : files) EXPECT_TRUE(fs::is_regular_file(file["path"].get<std::string>())) << file;

  EXPECT_EQ(results[1]["id"], "many");
  EXPECT_EQ(results[1]["tracks"].size(), 1u);
  const auto& failed = results[1]["failed"];
  // The missing file is reported here although it had no job, so this list, not the job events, is
  // the complete account of failures. It follows the order of the input paths.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["input"], (dir / "text.mp3").string());
  EXPECT_EQ(failed[0]["error"], "No loudness data parsed from audio file");
  EXPECT_EQ(failed[1]["input"], missing);
  EXPECT_EQ(failed[1]["error"], "File not found: " + missing);
  EXPECT_EQ(failed[1]["code"], "not_found");
  EXPECT_EQ(failed[1]["reason"], "file_not_found");
}

}  // namespace
}  // namespace plenatrix
