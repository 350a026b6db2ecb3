// The "Recent" history store: what a final event adds, the order and the limit, removing and clearing,
// the "exists" flag, a damaged or missing file, and the ids a host hands out again.
#include "core/job_history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/file_io.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point kStart = system_clock::from_time_t(1765700000);  // 2025-12-14T08:13:20Z

// A finished top-level download, finished at `at`.
JobFinished final_event(const std::string& id, JobStage outcome, std::optional<std::string> path = std::nullopt,
                        system_clock::time_point at = kStart) {
  // The empty second value is the parent, which makes the job a top-level one. A path is taken
  // over only for Done, and a code and message only for Failed, so a path given with another
  // outcome is dropped.
  JobFinished finished{id, std::nullopt, "download", "Title " + id, "src", outcome};
  if (outcome == JobStage::Done) finished.path = std::move(path);
  if (outcome == JobStage::Failed) {
    finished.code = ErrorCode::ToolFailed;
    finished.message = "ERROR: boom";
  }
  finished.at = at;
  return finished;
}

// Keeps the order of the entries, so one comparison checks both which entries are there and how
// they are sorted.
std::vector<std::string> ids_of(const json& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry["id"]);
  return ids;
}

// Members are initialised in the order they are declared: home_ must stay above file_, whose path
// is built from it. file_ is only a path; a test that needs the file there beforehand writes it
// itself.
class JobHistoryTest : public ::testing::Test {
 protected:
  testing::TestHome home_;
  fs::path file_ = home_.data_folder() / kHistoryFileName;
};

TEST_F(JobHistoryTest, FinalEventsOfTopLevelJobsBecomeEntriesNewestFirst) {
  fs::path output = home_.downloads() / "song.mp3";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // history looks for it.
  std::ofstream(output) << "x";
  JobHistory history(file_);
  EXPECT_TRUE(history.record(final_event("a", JobStage::Done, output.string())));
  EXPECT_TRUE(history.record(final_event("b", JobStage::Failed, std::nullopt, kStart + seconds(61))));
  EXPECT_TRUE(history.record(final_event("c", JobStage::Cancelled, std::nullopt, kStart + seconds(3600))));

  // The times follow from kStart: 08:13:20 plus 61 seconds is 08:14:21, and plus 3600 is 09:13:20.
  // The code and message of the failed job are not part of its entry, and a null path gives
  // "exists" false.
  json expected = json::array({
      {{"id", "c"},
       {"title", "Title c"},
       {"path", nullptr},
       {"source", "src"},
       {"kind", "download"},
       {"outcome", "cancelled"},
       {"at", "2025-12-14T09:13:20Z"},
       {"exists", false}},
      {{"id", "b"},
       {"title", "Title b"},
       {"path", nullptr},
       {"source", "src"},
       {"kind", "download"},
       {"outcome", "failed"},
       {"at", "2025-12-14T08:14:21Z"},
       {"exists", false}},
      {{"id", "a"},
       {"title", "Title a"},
       {"path", output.string()},
       {"source", "src"},
       {"kind", "download"},
       {"outcome", "done"},
       {"at", "2025-12-14T08:13:20Z"},
       {"exists", true}},
  });
  EXPECT_EQ(history.entries(), expected);
  // Written whole at once: a new reader of the file sees the same list.
  EXPECT_EQ(JobHistory(file_).entries(), expected);
}

TEST_F(JobHistoryTest, JobsThatAreNoFinishedTopLevelJobOfTheUserAreLeftOut) {
  JobHistory history(file_);
  // Each of the four events breaks one condition: it has a parent, it opts out through in_history,
  // its stage is not a final one, or its id is empty.
  JobFinished entry_of_batch = final_event("e", JobStage::Done, "/x.mp3");
  entry_of_batch.parent = "batch-1";
  JobFinished waveform = final_event("w", JobStage::Done);
  waveform.kind = "waveform";
  waveform.in_history = false;
  JobFinished running = final_event("r", JobStage::Downloading);
  JobFinished no_id = final_event("", JobStage::Done);
  for (const JobFinished& finished : {entry_of_batch, waveform, running, no_id})
    EXPECT_FALSE(history.record(finished)) << finished.id;
  EXPECT_EQ(history.entries(), json::array());
  // A refused event writes nothing, not even an empty list.
  EXPECT_FALSE(fs::exists(file_));
  // Whether a job is kept is its own say, whatever its kind.
  JobFinished quiet_download = final_event("q", JobStage::Done);
  quiet_download.in_history = false;
  EXPECT_FALSE(history.record(quiet_download));
  waveform.in_history = true;
  EXPECT_TRUE(history.record(waveform));
}

TEST_F(JobHistoryTest, KeepsTheNewestTwoHundred) {
  JobHistory history(file_);
  // With 205 events and a limit of 200, the five oldest, job-0 to job-4, fall out, which leaves
  // job-204 at the front and job-5 at the back.
  for (int i = 0; i < 205; ++i)
    history.record(final_event("job-" + std::to_string(i), JobStage::Failed, std::nullopt, kStart + seconds(i)));
  json entries = history.entries();
  // Stops here on a wrong size, because front() and back() of an empty array are undefined.
  ASSERT_EQ(entries.size(), kHistoryLimit);
  EXPECT_EQ(entries.front()["id"], "job-204");
  EXPECT_EQ(entries.back()["id"], "job-5");
  // The file is cut to the limit as well, not only the list handed out.
  EXPECT_EQ(json::parse(*read_file(file_)).size(), kHistoryLimit);
}

TEST_F(JobHistoryTest, RemoveAndClearChangeTheFile) {
  JobHistory history(file_);
  // All three share the same finishing time, so the expected order c, a comes from the order of
  // recording.
  for (const char* id : {"a", "b", "c"}) history.record(final_event(id, JobStage::Cancelled));
  // remove returns a bool inside a result. This line checks only the result; the next two look at
  // the bool, which is false when no entry has the id.
  ASSERT_TRUE(history.remove("b"));
  EXPECT_TRUE(*history.remove("b") == false);
  EXPECT_TRUE(*history.remove("nothing") == false);
  EXPECT_EQ(ids_of(history.entries()), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ids_of(JobHistory(file_).entries()), (std::vector<std::string>{"c", "a"}));
  ASSERT_TRUE(history.clear());
  EXPECT_EQ(history.entries(), json::array());
  // Clearing leaves a file that holds an empty list instead of deleting it.
  EXPECT_EQ(json::parse(*read_file(file_)), json::array());
}

TEST_F(JobHistoryTest, ExistsFollowsTheFileOnDisk) {
  fs::path output = home_.downloads() / "clip.mp4";
  std::ofstream(output) << "x";
  JobHistory history(file_);
  history.record(final_event("a", JobStage::Done, output.string()));
  // The same object is asked before and after the file goes, with nothing recorded in between, so
  // the flag has to be worked out on each call and not kept from the time of recording.
  EXPECT_EQ(history.entries()[0]["exists"], true);
  fs::remove(output);
  EXPECT_EQ(history.entries()[0]["exists"], false);
}

TEST_F(JobHistoryTest, AnIdHandedOutAgainGetsASuffix) {
  JobHistory history(file_);
  history.record(final_event("job-1", JobStage::Done));
  // The first entry keeps the bare id and later ones get ~2 and ~3. Ids stay unique in the list
  // that way, so remove("job-1~2") below takes out that entry alone.
  history.record(final_event("job-1", JobStage::Failed, std::nullopt, kStart + seconds(1)));
  history.record(final_event("job-1", JobStage::Cancelled, std::nullopt, kStart + seconds(2)));
  EXPECT_EQ(ids_of(history.entries()), (std::vector<std::string>{"job-1~3", "job-1~2", "job-1"}));
  ASSERT_TRUE(history.remove("job-1~2"));
  EXPECT_EQ(ids_of(history.entries()), (std::vector<std::string>{"job-1~3", "job-1"}));
}

TEST_F(JobHistoryTest, AMissingFileReadsAsEmptyAndLeavesNothingBehind) {
  JobHistory history(file_);
  EXPECT_EQ(history.entries(), json::array());
  EXPECT_FALSE(fs::exists(file_));
  // A missing file is not a damaged one: nothing is set aside, whereas an existing file with no
  // text is, as the cases of the next test show.
  EXPECT_FALSE(fs::exists(home_.data_folder() / kDamagedHistoryFileName));
}

// A file that is not a list of entries is kept aside as history.json.bad, never silently overwritten;
// the entries that can be read stay.
TEST_F(JobHistoryTest, ADamagedFileIsKeptAsideWithItsReadableEntries) {
  // Has no "exists" field and still counts as readable.
  json good = {{"id", "old"},
               {"title", "Old"},
               {"path", nullptr},
               {"source", "s"},
               {"kind", "convert"},
               {"outcome", "failed"},
               {"at", "2025-01-01T00:00:00Z"}};
  // text is what the file holds at first; kept lists the ids that must survive reading it.
  struct Case {
    std::string text;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"[{\"id\":\"old\"", {}},                            // cut off in the middle
      {"", {}},                                            // empty
      {"{\"entries\":[]}", {}},                            // not a list
      {json::array({good, {{"id", 7}}}).dump(), {"old"}},  // one entry damaged
      {json::array({good, {{"outcome", "maybe"}}}).dump(), {"old"}},
  };
  for (const auto& c : cases) {
    // All cases share one home. Were the copy from the case before still there, the next damaged
    // file would get a numbered name and the comparison below would read the older text.
    fs::remove(home_.data_folder() / kDamagedHistoryFileName);
    fs::create_directories(file_.parent_path());
    ASSERT_TRUE(write_file_whole(file_, c.text));
    JobHistory history(file_);
    EXPECT_EQ(ids_of(history.entries()), c.kept) << c.text;
    EXPECT_EQ(*read_file(home_.data_folder() / kDamagedHistoryFileName), c.text);
    history.record(final_event("new", JobStage::Cancelled));
    // The new entry goes ahead of those that survived: new, old for the last two cases, and new
    // alone for the first three.
    std::vector<std::string> now{"new"};
    now.insert(now.end(), c.kept.begin(), c.kept.end());
    EXPECT_EQ(ids_of(json::parse(*read_file(file_))), now) << c.text;
    // Checked a second time because the write made by record must leave the copy untouched.
    EXPECT_EQ(*read_file(home_.data_folder() / kDamagedHistoryFileName), c.text);
  }
}

// A damaged history beside an older kept one goes to the next free name: no kept file is ever replaced.
TEST_F(JobHistoryTest, AnOlderKeptFileStaysAndTheNewOneIsNumbered) {
  fs::create_directories(file_.parent_path());
  // Takes the plain name first, so the damaged file written next has to move to the one ending in
  // .1.
  ASSERT_TRUE(write_file_whole(home_.data_folder() / kDamagedHistoryFileName, "first damage"));
  ASSERT_TRUE(write_file_whole(file_, "[{\"id\""));
  JobHistory history(file_);
  EXPECT_EQ(history.entries(), json::array());
  EXPECT_EQ(*read_file(home_.data_folder() / kDamagedHistoryFileName), "first damage");
  EXPECT_EQ(*read_file(home_.data_folder() / "history.json.bad.1"), "[{\"id\"");
}

// A FIFO at the history's name is never opened (a reader would wait for a writer for ever) nor replaced.
TEST_F(JobHistoryTest, AFifoIsLeftAsItIsAndTheHistoryReadsAsEmpty) {
  fs::create_directories(file_.parent_path());
  // The checks below mean something only if the FIFO was really made, so a failure ends the test
  // here.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  JobHistory history(file_);
  EXPECT_EQ(history.entries(), json::array());
  // record accepts the event although the FIFO stays in place, so true here does not show that the
  // entry is on disk.
  EXPECT_TRUE(history.record(final_event("a", JobStage::Done)));
  EXPECT_TRUE(fs::is_fifo(file_));
  EXPECT_FALSE(fs::exists(home_.data_folder() / kDamagedHistoryFileName));
}

}  // namespace
}  // namespace plenatrix
