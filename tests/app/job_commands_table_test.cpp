// The command table's job rows: every command that takes a "jobId" runs inside a job the dispatcher starts
// and finishes, and each such row says where its job's title and source come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/command_table.h"

namespace plenatrix {
namespace {

bool takes(const CommandSpec& row, std::string_view key) {
  return std::any_of(row.args.begin(), row.args.end(), [&](const ArgSpec& arg) { return arg.key == key; });
}

TEST(JobCommandRows, EveryCommandWithAJobIdRunsInsideTheDispatchersJobFrame) {
  int job_rows = 0;
  for (const auto& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    const auto* job = std::get_if<JobCommand>(&row.run);
    EXPECT_EQ(job != nullptr, takes(row, "jobId"));
    if (job == nullptr) continue;
    ++job_rows;
    EXPECT_NE(job->run, nullptr);
    if (job->describe != nullptr) continue;
    EXPECT_FALSE(job->kind.empty());
    // The title comes from an argument of the row, or is a fixed text, or both (a fallback).
    EXPECT_TRUE(!job->title.empty() || !job->title_argument.empty());
    if (!job->title_argument.empty()) EXPECT_TRUE(takes(row, job->title_argument));
    if (!job->source_argument.empty()) EXPECT_TRUE(takes(row, job->source_argument));
  }
  EXPECT_GT(job_rows, 0);
}

// The jobs that only prepare a view (the cutter's waveform, what a link is) stay out of "Recent".
TEST(JobCommandRows, OnlyTheWaveformAndTheMediaInfoStayOutOfRecent) {
  for (const auto& row : command_table()) {
    const auto* job = std::get_if<JobCommand>(&row.run);
    if (job == nullptr) continue;
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(job->in_history, row.name != "get_media_waveform" && row.name != "get_media_info");
    // Only the media info is not kept for a later run (nor run again).
    EXPECT_EQ(job->kept, row.name != "get_media_info");
  }
}

}  // namespace
}  // namespace plenatrix
