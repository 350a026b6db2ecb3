// One cut list applied to many files: one archive with a folder per file, files that cannot be cut told per file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "core/file_io.h"
#include "tests/smart_cutter/cutter_host.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using Strings = std::vector<std::string>;

// Paths travel as JSON strings in the order given, which later decides both the folder counters
// and the order of the failures. Starting from json::array() keeps an empty list as [] where a
// default json would be null.
nlohmann::json paths_of(const std::vector<fs::path>& files) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& file : files) paths.push_back(file.string());
  return paths;
}

// Names stay in the order read_zip returns them and duplicates are kept, so comparing with a fixed
// list checks the order of the entries as well as their presence.
Strings entry_names(const fs::path& archive) {
  Strings names;
  for (const auto& entry : testing::read_zip(archive)) names.push_back(entry.name);
  return names;
}

TEST(SliceMediaBulkFiles, OneFolderPerFileInOneArchive) {
  CutterHost host;
  const fs::path root = host.home.root();
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  // Two files share the name "song": the second folder gets a counter.
  const std::vector<fs::path> files{testing::make_tone(root / "talk.mp3", 6),
                                    testing::make_tone(root / "a/song.wav", 5),
                                    testing::make_tone(root / "b/song.wav", 4)};
  // Each cut is a pair of start and length: {2, 1.5} runs from 2 s to 3.5 s, which still fits in
  // the shortest file of 4 s. The spaces around the custom name are there to be trimmed.
  auto reply = host.call("slice_media_bulk_files", {{"inputPaths", paths_of(files)},
                                                    {"cuts", {{0.5, 1}, {2, 1.5}}},
                                                    {"mediaType", "audio"},
                                                    {"customName", " set "}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["failed"], nlohmann::json::array());
  EXPECT_EQ((*reply)["total"], 3);
  const fs::path archive = (*reply)["archive"].get<std::string>();
  EXPECT_EQ(archive.parent_path(), host.home.downloads());
  // The nine characters compared are "set_cuts_"; the rest of the name may differ from run to run.
  EXPECT_EQ(archive.filename().string().substr(0, 9), "set_cuts_") << archive;

  auto entries = testing::read_zip(archive);
  // Files come in input order and the pieces of a file in cut order. The counter is part of both
  // the folder and the piece name, and the wav inputs come out as mp3 because no customFormat is
  // passed.
  const Strings expected{"talk/talk_segment_1.mp3", "talk/talk_segment_2.mp3",     "song/song_segment_1.mp3",
                         "song/song_segment_2.mp3", "song_1/song_1_segment_1.mp3", "song_1/song_1_segment_2.mp3"};
  ASSERT_EQ(entry_names(archive), expected);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path piece = root / ("piece_" + std::to_string(i) + ".mp3");
    // The probe reads a file, not memory, so each entry is unpacked to disk first.
    ASSERT_TRUE(write_file_whole(piece, entries[i].content));
    // Two cuts per file make even entries the first cut and odd ones the second: entry 3 is
    // song_segment_2, so 1.5 s. The tolerance is needed because MP3 stores whole frames.
    EXPECT_NEAR(testing::probe_duration(piece), i % 2 == 0 ? 1.0 : 1.5, 0.06) << entries[i].name;
  }
  // names_in gives an empty list for a missing folder too, so this holds whether the work folder
  // was emptied or removed.
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});
  EXPECT_EQ(host.shell().offered().front(), std::vector<fs::path>{archive});
}

// Every file is a job under the export's; no more than four of them are cutting at any moment.
TEST(SliceMediaBulkFiles, AJobPerFileFourAtATime) {
  CutterHost host;
  const fs::path root = host.home.root();
  std::vector<fs::path> files;
  // Seven files are more than the limit of four, so running them all at once would show up in the
  // count. They share one name in separate folders, which also drives the folder counter up to 6.
  for (int i = 0; i < 7; ++i) {
    fs::create_directories(root / std::to_string(i));
    files.push_back(testing::make_tone(root / std::to_string(i) / "beat.wav", 2));
  }
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  // The callback may run on the host's threads while this thread waits in call(), hence the lock.
  // It holds references to the mutex and the vector, so both are declared before it and must
  // outlive the subscription.
  int listener = host.events().subscribe([&](const std::shared_ptr<const std::string>& frame) {
    auto event = nlohmann::json::parse(*frame);
    if (event["event"] != "job-progress") return;
    std::lock_guard lock(mutex);
    events.push_back(event["payload"]);
  });
  auto reply = host.call("slice_media_bulk_files",
                         {{"inputPaths", paths_of(files)}, {"cuts", {{0, 0.5}}}, {"mediaType", "audio"}});
  // This comes before the first ASSERT, which would return from the test and leave a listener
  // pointing at destroyed locals.
  host.events().unsubscribe(listener);
  ASSERT_TRUE(reply) << reply.error();
  Strings folders;
  // The parent of an entry such as beat/<piece>.mp3 is "beat". With one cut per file each folder
  // turns up exactly once.
  for (const auto& name : entry_names((*reply)["archive"].get<std::string>()))
    folders.push_back(fs::path(name).parent_path());
  EXPECT_EQ(folders, (Strings{"beat", "beat_1", "beat_2", "beat_3", "beat_4", "beat_5", "beat_6"}));

  std::lock_guard lock(mutex);
  std::string export_id;
  // The export's own job is the one without a parent. Its id is looked up in a pass of its own, so
  // the second pass can check each file job against it wherever it stands in the list.
  for (const auto& e : events)
    if (e["kind"] == "mass-cut" && e["parent"].is_null()) export_id = e["id"];
  ASSERT_FALSE(export_id.empty());
  std::map<std::string, std::string> last_stage;  // per file job
  // Replaying the events in order gives the number of jobs cutting now and the highest number
  // reached.
  std::size_t cutting = 0, most = 0;
  for (const auto& e : events) {
    if (e["kind"] != "mass-cut-entry") continue;
    EXPECT_EQ(e["parent"], export_id);
    EXPECT_EQ(e["title"], "beat.wav");
    const std::string id = e["id"], stage = e["stage"];
    // A job may report the same stage repeatedly; counting those reports again would inflate the
    // total. For a new id the map yields an empty string, so its first stage counts as a change.
    if (stage == last_stage[id]) continue;
    if (stage == "cutting") most = std::max(most, ++cutting);
    // A job is subtracted only after it was added on entering "cutting", so the unsigned counter
    // cannot drop below zero.
    if (last_stage[id] == "cutting") --cutting;
    last_stage[id] = stage;
  }
  EXPECT_EQ(last_stage.size(), 7u);
  for (const auto& [id, stage] : last_stage) EXPECT_EQ(stage, "done") << id;
  EXPECT_LE(most, 4u);
  // Without this lower bound the limit above would also pass if no job had ever reported
  // "cutting".
  EXPECT_GE(most, 1u);
}

TEST(SliceMediaBulkFiles, FilesThatCannotBeCutAreToldPerFile) {
  CutterHost host;
  const fs::path root = host.home.root();
  const fs::path good = testing::make_tone(root / "good.mp3", 4);
  const fs::path other = testing::make_tone(root / "other.wav", 4);
  const fs::path missing = root / "missing.mp3";
  const fs::path text = root / "text.mp3";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command runs.
  std::ofstream(text) << "no audio here\n";

  // The two bad files stand between the good ones, so the export has to go on after a failure to
  // reach other.wav.
  auto reply = host.call("slice_media_bulk_files", {{"inputPaths", paths_of({good, missing, text, other})},
                                                    {"cuts", {{0, 1}}},
                                                    {"mediaType", "audio"},
                                                    {"customFormat", "wav"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(entry_names((*reply)["archive"].get<std::string>()),
            (Strings{"good/good_segment_1.wav", "other/other_segment_1.wav"}));
  // The total counts the inputs, failed ones included: two cut and two failed make 4.
  EXPECT_EQ((*reply)["total"], 4);
  const auto& failed = (*reply)["failed"];
  ASSERT_EQ(failed.size(), 2u) << failed.dump();
  struct Told {
    fs::path input;
    std::string code;
    std::string reason;
  };
  // Failures are expected in input order. A file that is absent and one that ffmpeg cannot convert
  // share the message prefix but differ in code and reason.
  const Told told[] = {{missing, "not_found", "file_not_found"}, {text, "tool_failed", "conversion_failed"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(failed[i].dump());
    EXPECT_EQ(failed[i]["input"], told[i].input.string());
    EXPECT_TRUE(failed[i]["error"].get<std::string>().starts_with("FFmpeg failed for segment 1: "));
    EXPECT_EQ(failed[i]["code"], told[i].code);
    EXPECT_EQ(failed[i]["reason"], told[i].reason);
    EXPECT_FALSE(failed[i]["line"].get<std::string>().empty());
  }
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});

  // Nothing to pack: the failure names every file, and no archive is left.
  const auto before = testing::names_in(host.home.downloads());
  auto none = host.call("slice_media_bulk_files",
                        {{"inputPaths", paths_of({missing, text})}, {"cuts", {{0, 1}}}, {"mediaType", "audio"}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("No file could be cut: " + missing.string() + ": FFmpeg failed"))
      << none.error();
  // The per-file messages are joined with "; ", each led by its path, so the second one is
  // searched for together with its separator.
  EXPECT_NE(none.error().find("; " + text.string() + ": FFmpeg failed for segment 1: "), std::string::npos);
  // The archive of the first call is still in the folder, so the listing is compared with the
  // earlier one and not with an empty list.
  EXPECT_EQ(testing::names_in(host.home.downloads()), before);
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});

  // The arguments are checked before any file is looked at.
  struct Refused {
    nlohmann::json inputs;
    nlohmann::json cuts;
    std::string error;
  };
  // Each row breaks one argument and keeps the other valid. In the last row the first cut is fine,
  // yet the zero length of the second refuses the whole call; segments are numbered from 1.
  const Refused refused[] = {
      {nlohmann::json::array(), {{0, 1}}, "No local files selected"},
      {paths_of({good}), nlohmann::json::array(), "No cuts specified"},
      {paths_of({good}), {{0, 1}, {1, 0}}, "Invalid cut range for segment 2: start 1.000, duration 0.000"},
  };
  for (const auto& r : refused) {
    auto answer =
        host.call("slice_media_bulk_files", {{"inputPaths", r.inputs}, {"cuts", r.cuts}, {"mediaType", "audio"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), r.error);
  }
}

}  // namespace
}  // namespace plenatrix
