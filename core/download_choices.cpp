// Reading the subtitles and chapters a download asks for, the stored tags-and-cover-art switch and file-name
// pattern, and turning the pattern into yt-dlp's output template.
#include "core/download_choices.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "core/config_file.h"
#include "core/folders.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Readers and writers share these two key names; changing one orphans the choice already stored
// under it.
constexpr std::string_view kEmbedMetadataKey = "embed_metadata";
constexpr std::string_view kFileNamePatternKey = "file_name_pattern";
constexpr std::size_t kMaxLanguages = 20;
// Lengths here and below are counted in bytes, so a pattern with accented or non-Latin letters
// reaches its limit with fewer characters.
constexpr std::size_t kMaxLanguageLength = 32;
constexpr std::size_t kMaxPatternLength = 200;

// Commas, spaces and slashes are left out, so one list entry cannot smuggle in a second language
// or an option's argument. The comparison is plain ASCII and does not depend on the locale.
bool language_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '*';
}

bool alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "en", "pt-BR", "en.*", "all", or yt-dlp's exclusion "-live_chat": one "-" at most before the first letter.
bool valid_language(const std::string& language) {
  if (language.empty() || language.size() > kMaxLanguageLength) return false;
  if (!std::all_of(language.begin(), language.end(), language_character)) return false;
  // Skips the exclusion dash: "-live_chat" is judged by its "l". A lone "-" fails because 1 is not
  // below its size, and "--x" fails because its second character is a dash.
  const std::size_t first = language.front() == '-' ? 1 : 0;
  return first < language.size() && (alphanumeric(language[first]) || language[first] == '*');
}

// The pattern's fields and yt-dlp's fields for them (a later one stands in when the first is missing).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFields{{
    {"title", "%(title)s"},
    {"artist", "%(artist,uploader)s"},
    {"album", "%(album,playlist_title)s"},
    {"uploader", "%(uploader)s"},
    {"id", "%(id)s"},
    {"date", "%(upload_date>%Y-%m-%d)s"},
    {"playlist", "%(playlist_title,playlist)s"},
    {"index", "%(playlist_index)02d"},
}};

// The match is exact, so "Title" and the empty name give nullopt. The view points into the
// constant table and stays valid.
std::optional<std::string_view> field_template(std::string_view name) {
  for (const auto& [field, text] : kFields)
    if (field == name) return text;
  return std::nullopt;
}

// Takes an unsigned char because a UTF-8 byte of 0x80 or more is negative in a signed char and
// would pass for one below 0x20.
bool control_character(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The template of a checked pattern, without the extension.
std::string template_of(std::string_view pattern) {
  // For example, "{artist} 100%" becomes "%(artist,uploader)s 100%%".
  std::string out;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    char c = pattern[at];
    if (c == '{') {
      // Neither the search nor the lookup is tested: normalise_file_name_pattern has already made
      // sure that each "{" is closed and names a known field. An unchecked pattern must not get
      // here.
      auto close = pattern.find('}', at);
      out += *field_template(pattern.substr(at + 1, close - at - 1));
      at = close;
    } else if (c == '%') {
      // A single "%" would start a field in yt-dlp's template, so the user's own is doubled to
      // stay literal.
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::optional<SubtitleChoice>> parse_subtitle_choice(const std::optional<nlohmann::json>& value) {
  // No value is a success that holds an empty optional, meaning no subtitles; only a malformed
  // choice is a failure.
  if (!value) return std::optional<SubtitleChoice>();
  auto refuse = [&] {
    return fail(ErrorCode::InvalidArgument, "Invalid subtitles choice: {}", quoted_input(value->dump()));
  };
  SubtitleChoice choice;
  for (const auto& [key, item] : value->items()) {
    if (key == "languages") {
      // Between 1 and 20 languages are accepted; null is refused too, since it is no array.
      if (!item.is_array() || item.empty() || item.size() > kMaxLanguages) return refuse();
      for (const auto& language : item) {
        if (!language.is_string() || !valid_language(language.get_ref<const std::string&>())) return refuse();
        choice.languages.push_back(language.get<std::string>());
      }
    } else if (key == "embed" || key == "auto") {
      // Null leaves the member at its default, as if the key had not been sent.
      if (item.is_null()) continue;
      if (!item.is_boolean()) return refuse();
      (key == "embed" ? choice.embed : choice.automatic) = item.get<bool>();
    } else {
      // An unknown key is refused, so a misspelt one does not silently lose the user's choice.
      return refuse();
    }
  }
  // Catches an object without the "languages" key, such as {"embed": true}, which the loop lets
  // through.
  if (choice.languages.empty()) return refuse();
  return std::optional<SubtitleChoice>(std::move(choice));
}

// Only the exact lower-case words count; an empty string is refused, not read as no choice.
Result<std::optional<ChapterChoice>> parse_chapter_choice(const std::optional<std::string>& value) {
  if (!value) return std::optional<ChapterChoice>();
  if (*value == "embed") return std::optional<ChapterChoice>(ChapterChoice::Embed);
  if (*value == "split") return std::optional<ChapterChoice>(ChapterChoice::Split);
  return fail(ErrorCode::InvalidArgument, "Invalid chapters choice: {}", quoted_input(*value));
}

Result<DownloadExtras> read_download_extras(const std::optional<nlohmann::json>& subtitles,
                                            const std::optional<std::string>& chapters) {
  DownloadExtras extras;
  auto subtitle_choice = parse_subtitle_choice(subtitles);
  // Tests the Result, not the optional inside it: an empty choice is a success and goes on.
  if (!subtitle_choice) return subtitle_choice.failure();
  auto chapter_choice = parse_chapter_choice(chapters);
  if (!chapter_choice) return chapter_choice.failure();
  extras.subtitles = std::move(*subtitle_choice);
  extras.chapters = *chapter_choice;
  // This one comes from the stored settings, not from the request, and is read anew for each call.
  extras.embed_metadata = embed_metadata();
  return extras;
}

// Only a stored JSON true switches it on; a missing member, 1 or "true" reads as off.
bool embed_metadata() { return read_config_value(kEmbedMetadataKey) == nlohmann::json(true); }

Status write_embed_metadata(bool value) { return write_config_value(kEmbedMetadataKey, value); }

// Turns the switch on for a new install only. An existing config.json without the member is left
// alone and keeps reading as off.
void write_new_install_settings() {
  std::error_code ec;
  const fs::path config = data_folder() / "config.json";
  // symlink_status: a dangling link, a FIFO or anything else at the name is not a new install.
  if (fs::symlink_status(config, ec).type() != fs::file_type::not_found) return;
  // Not found may come together with an error code; any code but the plain missing entry leaves
  // the settings unwritten.
  if (ec && ec != std::errc::no_such_file_or_directory) return;
  (void)write_embed_metadata(true);
}

Result<std::optional<std::string>> normalise_file_name_pattern(std::string_view given) {
  const std::string pattern = trim(given);
  // An empty or blank pattern is a success without a value, which the template functions turn into
  // the default name.
  if (pattern.empty()) return std::optional<std::string>();
  auto refuse = [&] {
    return fail(ErrorCode::InvalidArgument, "Invalid file name pattern: {}", quoted_input(pattern));
  };
  if (pattern.size() > kMaxPatternLength || pattern.front() == '~') return refuse();
  // One slash allows a single folder level: "{artist}/{title}" passes, "a/b/c" does not.
  if (std::count(pattern.begin(), pattern.end(), '/') > 1) return refuse();
  std::string_view rest(pattern);
  for (std::size_t at = 0; at < rest.size(); ++at) {
    char c = rest[at];
    // A "}" seen here has no opening brace, because the jump below skips those that close a field.
    if (control_character(static_cast<unsigned char>(c)) || c == '\\' || c == '$' || c == '}') return refuse();
    if (c == '{') {
      // Refuses "{title" for its missing brace, and "{}" or "{name}" for an unknown field.
      auto close = rest.find('}', at);
      if (close == std::string_view::npos || !field_template(rest.substr(at + 1, close - at - 1))) return refuse();
      at = close;
    }
  }
  // U+0080–U+009F, written as C2 80 … C2 9F.
  for (std::size_t at = 0; at + 1 < pattern.size(); ++at)
    if (static_cast<unsigned char>(pattern[at]) == 0xc2 && static_cast<unsigned char>(pattern[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(pattern[at + 1]) <= 0x9f)
      return refuse();
  auto slash = pattern.find('/');
  std::vector<std::string_view> parts{std::string_view(pattern).substr(0, slash)};
  if (slash != std::string::npos) parts.push_back(std::string_view(pattern).substr(slash + 1));
  for (auto part : parts) {
    // Trimmed before the test, so "a/ .. " cannot climb out of the folder. An empty part also
    // rules out "/x", an absolute path, and "x/", which names no file.
    std::string text = trim(part);
    if (text.empty() || text == "." || text == "..") return refuse();
  }
  return std::optional<std::string>(pattern);
}

std::optional<std::string> file_name_pattern() {
  auto stored = read_config_value(kFileNamePatternKey);
  if (!stored.is_string()) return std::nullopt;
  // Checked again because config.json can be edited by hand; a stored pattern that fails gives the
  // default name instead of an error.
  auto checked = normalise_file_name_pattern(stored.get_ref<const std::string&>());
  if (!checked) return std::nullopt;
  return *checked;
}

// Nothing is checked here, so the caller passes a normalised pattern; a bad one would be stored
// and then ignored by file_name_pattern. No pattern is stored as null.
Status write_file_name_pattern(const std::optional<std::string>& pattern) {
  return write_config_value(kFileNamePatternKey, pattern ? nlohmann::json(*pattern) : nlohmann::json(nullptr));
}

std::string output_template_for(const std::optional<std::string>& pattern) {
  if (!pattern) return "%(title)s.%(ext)s";
  std::string text = template_of(*pattern);
  // "{artist}/{title}" gives "./%(artist,uploader)s/%(title)s.%(ext)s"; a pattern without a folder
  // gets no prefix.
  if (pattern->find('/') != std::string::npos) text = "./" + text;
  return text + ".%(ext)s";
}

std::string flat_output_template_for(const std::optional<std::string>& pattern) {
  if (!pattern) return "%(title)s.%(ext)s";
  auto slash = pattern->find('/');
  // Keeps only the file part: "{artist}/ {title}" gives "%(title)s.%(ext)s". The trim removes the
  // space after the slash, and a checked pattern never leaves this part empty.
  return template_of(slash == std::string::npos ? *pattern : trim(pattern->substr(slash + 1))) + ".%(ext)s";
}

}  // namespace plenatrix
