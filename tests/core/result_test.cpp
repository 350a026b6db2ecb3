// Failure texts filled by fmt: paths, numbers and borrowed text appear as the user always saw them, and
// each failure keeps its error code through Result.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/text.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;

TEST(FailureText, SlotsTakePathsNumbersAndBorrowedText) {
  const fs::path file = fs::path("/tmp") / "a \"quoted\" folder" / "ünïcode file.mp3";
  const std::string_view long_text = "prefix-middle-suffix";
  const std::int64_t stamp = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string made;
    std::string expected;
  };
  const Case cases[] = {
      // A path is shown as its plain text: no quotes, no escapes.
      {fail("Failed to create file {}: {}", path_to_string(file), "Permission denied").text,
       "Failed to create file /tmp/a \"quoted\" folder/ünïcode file.mp3: Permission denied"},
      // Integers read as std::to_string wrote them, negative and 64-bit ones too.
      {fail("{} ended with exit code {}", "ffmpeg", 234).text, "ffmpeg ended with exit code 234"},
      {format_text("vantorix_{}_{}", stamp, std::size_t{7}), "vantorix_" + std::to_string(stamp) + "_7"},
      {format_text("exit {}", -1), "exit " + std::to_string(-1)},
      // Fractions keep the six decimals of std::to_string.
      {format_text("start {:.6f}", 12.5), "start " + std::to_string(12.5)},
      {format_text("{:.6f}", -0.1), std::to_string(-0.1)},
      // A view into the middle of a longer text fills in only its own characters.
      {fail("Unsupported format: {}", long_text.substr(7, 6)).text, "Unsupported format: middle"},
      // Doubled braces are literal braces; a text made at run time is never read as a format.
      {fail("{{}} stays, {} fills", "this").text, "{} stays, this fills"},
      {fail(std::string("Command {} not found")).text, "Command {} not found"},
      {fail(ErrorCode::ToolFailed, std::string("ERROR: {x}")).text, "ERROR: {x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(FailureText, CodesTravelWithTheFailure) {
  Status general = fail("Failed to write to zip: {}", "No space left on device");
  ASSERT_FALSE(general);
  EXPECT_EQ(general.code(), ErrorCode::Failed);

  Result<int> missing = fail(ErrorCode::NotFound, "FFmpeg failed: {}: No such file or directory", "/x/y.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFmpeg failed: /x/y.wav: No such file or directory");
  EXPECT_EQ(missing.code(), ErrorCode::NotFound);

  // Handed on as it is, a failure keeps its code.
  Result<std::string> passed_on = missing.failure();
  EXPECT_EQ(passed_on.code(), ErrorCode::NotFound);
  EXPECT_EQ(passed_on.error(), missing.error());

  // The names command replies carry.
  struct Name {
    ErrorCode code;
    std::string_view name;
  };
  const Name names[] = {{ErrorCode::Failed, "failed"},          {ErrorCode::InvalidArgument, "invalid_argument"},
                        {ErrorCode::NotFound, "not_found"},     {ErrorCode::Cancelled, "cancelled"},
                        {ErrorCode::ToolFailed, "tool_failed"}, {ErrorCode::Network, "network"}};
  for (const auto& n : names) {
    EXPECT_EQ(error_code_name(n.code), n.name);
    EXPECT_EQ(Status(fail(n.code, "x")).code(), n.code);
  }
}

}  // namespace
}  // namespace plenatrix
