// Reading and checking a download's quality choice.
#include "core/quality_choice.h"

#include <cmath>

#include "core/media_formats.h"
#include "core/text.h"

namespace plenatrix {
namespace {

using nlohmann::json;

constexpr int kMostLines = 8640;  // 16K
constexpr int kFewestKbits = 32;
constexpr int kMostKbits = 320;  // MP3's highest
constexpr std::size_t kLongestFormatId = 100;

// A whole number from `least` to `most`, else nullopt (a fraction, a text, a boolean, out of range).
std::optional<int> whole_number(const json& value, int least, int most) {
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  // Being whole is judged by value, not by JSON type: 720.0 passes as 720, while 720.5 is refused.
  // The range test must stay ahead of the cast below, because casting a double that does not fit
  // in an int is undefined.
  if (!std::isfinite(number) || std::floor(number) != number || number < least || number > most) return std::nullopt;
  return static_cast<int>(number);
}

// One id of letters, digits and "-_." only.
bool is_single_id(std::string_view id) {
  // Reached with an empty half when a "+" stands at either end, as in "137+".
  if (id.empty()) return false;
  for (char c : id) {
    bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!safe) return false;
  }
  // yt-dlp's words for every format at once: they would write many files.
  return id != "all" && id != "mergeall";
}

// One id, or two joined by one "+": nothing of yt-dlp's selector language ("/", "[", "]", ",", "*", "?",
// spaces, parentheses) can come through.
bool is_format_id(std::string_view id) {
  if (id.empty() || id.size() > kLongestFormatId) return false;
  auto plus = id.find('+');
  if (plus == std::string_view::npos) return is_single_id(id);
  // Only the first "+" splits. With "137+140+251" the second half is "140+251", and is_single_id
  // refuses it for its "+".
  return is_single_id(id.substr(0, plus)) && is_single_id(id.substr(plus + 1));
}

// The quality as compact JSON for an error text. The replace handler matters: by default dump
// throws on invalid UTF-8, and the caller would get an exception instead of the refusal.
std::string shown(const json& quality) {
  return quoted_input(quality.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<QualityChoice> read_choice(const json& quality) {
  // The size test also makes begin() below valid to read; {} and an object with two known keys are
  // both refused here.
  if (!quality.is_object() || quality.size() != 1) return std::nullopt;
  auto only = quality.begin();
  const std::string& key = only.key();
  const json& value = only.value();
  QualityChoice choice;
  if (key == "height") {
    auto lines = whole_number(value, 1, kMostLines);
    if (!lines) return std::nullopt;
    choice.kind = QualityChoice::Kind::Height;
    choice.number = *lines;
  } else if (key == "audioBitrate") {
    auto kbits = whole_number(value, kFewestKbits, kMostKbits);
    if (!kbits) return std::nullopt;
    choice.kind = QualityChoice::Kind::AudioBitrate;
    choice.number = *kbits;
  } else if (key == "formatId") {
    // The type test comes first because get_ref throws when the value is not a string.
    if (!value.is_string() || !is_format_id(value.get_ref<const std::string&>())) return std::nullopt;
    choice.kind = QualityChoice::Kind::FormatId;
    choice.format_id = value.get<std::string>();
  } else if (key == "editor") {
    // JSON values of different types compare unequal here, so 1 and "true" are refused just as
    // false is.
    if (value != json(true)) return std::nullopt;
    choice.kind = QualityChoice::Kind::Editor;
  } else {
    return std::nullopt;
  }
  return choice;
}

// Expects a choice that read_choice has accepted and looks only at its kind, never at the number
// or id.
bool fits(const QualityChoice& choice, std::string_view format) {
  switch (choice.kind) {
    case QualityChoice::Kind::Height:
      return !is_audio_only_format(format);
    case QualityChoice::Kind::AudioBitrate:
      return format == "mp3" || format == "m4a";
    case QualityChoice::Kind::FormatId:
      return true;
    case QualityChoice::Kind::Editor:
      return format == "mp4";
  }
  return false;
}

}  // namespace

Result<std::optional<QualityChoice>> parse_quality(const std::optional<nlohmann::json>& quality,
                                                   std::string_view format) {
  // Only an absent argument means no choice; a JSON null that is present goes on to read_choice
  // and is refused as not an object.
  if (!quality) return std::optional<QualityChoice>();
  auto choice = read_choice(*quality);
  if (!choice) return fail(ErrorCode::InvalidArgument, "Invalid quality: {}", shown(*quality));
  if (!fits(*choice, format))
    return fail(ErrorCode::InvalidArgument, "Invalid quality for the format {}: {}", quoted_input(format),
                shown(*quality));
  return std::optional<QualityChoice>(std::move(*choice));
}

}  // namespace plenatrix
