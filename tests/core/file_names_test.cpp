// Output names as single file names, and paths made absolute for the tools.
#include <gtest/gtest.h>

#include "core/file_names.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;

TEST(FileNames, ANameThatCouldLeaveItsFolderIsRefused) {
  // The explicit length 3 keeps the zero byte; without it the string would end at "x", an
  // acceptable name. The last two entries are U+0085 and U+009B, control characters that take two
  // bytes in UTF-8, so a test for bytes below 0x20 would miss them.
  const std::string refused[] = {"/abs/victim",
                                 "../x",
                                 "a/b",
                                 "a\\b",
                                 "..",
                                 ".",
                                 "a/",
                                 std::string("x\0y", 3),
                                 "tab\there",
                                 "line\nbreak",
                                 "esc\x1b",
                                 "del\x7f",
                                 "next\xc2\x85line",
                                 "csi\xc2\x9b"};
  for (const auto& name : refused) {
    auto checked = check_file_name(name);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(checked.error(), "Invalid file name: " + name);
  }
  // An empty name passes, and dots are refused only as the whole names "." and "..". U+00A0 is the
  // first character after the control range.
  const std::string taken[] = {"", "song", "...", ".hidden", "a..b", "it's (2)", "Ünïcödé ✂", "nbsp\xc2\xa0x", "mp3"};
  for (const auto& name : taken) EXPECT_TRUE(check_file_name(name)) << name;
  // Of the 301 characters the message quotes the first 200 and an ellipsis, so the offending slash
  // is not shown.
  EXPECT_EQ(check_file_name(std::string(300, 'a') + "/").error(),
            "Invalid file name: " + std::string(200, 'a') + "\u2026");
}

TEST(FileNames, AToolPathIsAbsolute) {
  EXPECT_EQ(tool_path("/already/absolute:x"), "/already/absolute:x");
  const fs::path here = fs::current_path();
  // A leading dash would be read as an option, and "concat:" as an ffmpeg protocol; a path
  // starting with a slash is neither.
  EXPECT_EQ(tool_path("-report"), (here / "-report").string());
  EXPECT_EQ(tool_path("concat:a|b"), (here / "concat:a|b").string());
  EXPECT_EQ(absolute_for_tool("-x/y.mp3"), here / "-x/y.mp3");
}

}  // namespace
}  // namespace plenatrix
