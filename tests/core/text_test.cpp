// Trimming, splitting into words and ASCII case: which characters count as white space and which letters change.
#include <gtest/gtest.h>

#include "core/implementation_settings.h"
#include "core/text.h"

namespace plenatrix {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceButTrimAsciiOnlyItsSet) {
  struct Case {
    std::string text;
    std::string trimmed;        // trim
    std::string ascii_trimmed;  // trim_ascii with the six ASCII white-space characters
    std::string http_trimmed;   // trim_ascii with kHttpSpace
  };
  const std::string nbsp = "\xc2\xa0";
  // The second row tells the two ASCII sets apart: with kHttpSpace only the outer tabs go, because
  // the carriage return next to them is outside that set and ends the trimming. The fourth row has
  // U+3000 and U+2003, which only trim removes. A lone \xff is not valid UTF-8 and counts as text,
  // so the spaces inside it stay.
  const Case cases[] = {
      {"  word  ", "word", "word", "word"},
      {"\t\r\n\f\va b\v\f\n\r\t", "a b", "a b", "\r\n\f\va b\v\f\n\r"},
      {nbsp + "x" + nbsp, "x", nbsp + "x" + nbsp, nbsp + "x" + nbsp},
      {"\xe3\x80\x80x\xe2\x80\x83", "x", "\xe3\x80\x80x\xe2\x80\x83", "\xe3\x80\x80x\xe2\x80\x83"},
      {"", "", "", ""},
      {" \t ", "", "", ""},
      {"\xff x \xff", "\xff x \xff", "\xff x \xff", "\xff x \xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << '"' << c.text << '"';
    EXPECT_EQ(trim_ascii(c.text), c.ascii_trimmed) << '"' << c.text << '"';
    EXPECT_EQ(trim_ascii(c.text, kHttpSpace), c.http_trimmed) << '"' << c.text << '"';
  }
}

TEST(Text, QuotedInputKeepsTheFirst200CharactersWhole) {
  const std::string euro = "\xe2\x82\xac";  // one character, three bytes
  const std::string ellipsis = "\xe2\x80\xa6";
  std::string euros;
  for (int i = 0; i < 250; ++i) euros += euro;
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The limit counts characters, not bytes: 200 euro signs are 600 bytes and stay whole without an
  // ellipsis, while 250 of them are cut at byte 600 and get one.
  const Case cases[] = {
      {"", ""},
      {"short", "short"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + ellipsis},
      {std::string(3 * 1024 * 1024, 'a'), std::string(200, 'a') + ellipsis},
      // Cut between characters, never inside one.
      {std::string(199, 'a') + euro + "b", std::string(199, 'a') + euro + ellipsis},
      {euros, euros.substr(0, 600) + ellipsis},
      {euros.substr(0, 600), euros.substr(0, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_input(c.text), c.quoted) << c.text.substr(0, 20);
}

TEST(Text, AsciiWordsSplitAtAsciiWhiteSpaceOnly) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(ascii_words("  [download] Destination: a b.mp3\r\n"), (Words{"[download]", "Destination:", "a", "b.mp3"}));
  EXPECT_EQ(ascii_words("one\ttwo\vthree\ffour"), (Words{"one", "two", "three", "four"}));
  // \xc2\xa0 is the no-break space, which trim removes but which does not part words here.
  EXPECT_EQ(ascii_words("no\xc2\xa0split"), Words{"no\xc2\xa0split"});
  EXPECT_EQ(ascii_words(" \t\n "), Words{});
}

TEST(Text, AsciiCaseChangesOnlyAsciiLetters) {
  // The two bytes of "Ä" pass through unchanged, and the "Z" after them is still lowered, so a
  // non-ASCII byte is skipped and does not end the conversion.
  EXPECT_EQ(to_lower_ascii("Content-Length: MP3 \xc3\x84Z"), "content-length: mp3 \xc3\x84z");
  EXPECT_EQ(to_upper_ascii("download_host-2 \xc3\xa4z"), "DOWNLOAD_HOST-2 \xc3\xa4Z");
  EXPECT_EQ(setting_variable("non_media_keywords"), "PLENATRIX_NON_MEDIA_KEYWORDS");
}

}  // namespace
}  // namespace plenatrix
