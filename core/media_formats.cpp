// The media format table read from the embedded core/media_formats.json (ffmpeg's encoder settings included),
// and the format argument tables of the single download, the batch and range mode.
#include "core/media_formats.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "embedded/media_format_file.h"  // generated from core/media_formats.json

namespace plenatrix {
namespace {

using nlohmann::json;

// read_extension matches these names exactly and refuses the entry, and with it the whole table,
// for a name that is absent. A new MediaUse therefore needs its row here before the JSON may name
// it.
constexpr std::pair<std::string_view, MediaUse> kUseNames[] = {
    {"page_input", MediaUse::PageInput},     {"located_output", MediaUse::LocatedOutput},
    {"stream_typed", MediaUse::StreamTyped}, {"cutter_export", MediaUse::CutterExport},
    {"single_frame", MediaUse::SingleFrame},
};
// The order matters: read_table walks this list to fill the targets, so they come out as audio,
// video, image whatever the order in the JSON. Each kind listed here must also have a non-empty
// target list there.
constexpr std::string_view kKinds[] = {"audio", "video", "image"};

// Each encoder use with its name in the table and the entry it must have.
struct EncoderUseName {
  EncoderUse use;
  std::string_view name;
  std::string_view required;
};
// read_encoders demands a settings object for each row, which is what lets
// bitrate_encoder_settings use at(). A required "*" makes encoder_settings answer for any format;
// the rows that require a named entry give no such promise, so an unlisted format may get an empty
// list there.
constexpr EncoderUseName kEncoderUses[] = {
    {EncoderUse::Range, "range", "*"},
    {EncoderUse::SliceAudio, "slice_audio", "*"},
    {EncoderUse::SliceVideo, "slice_video", "*"},
    {EncoderUse::Drop, "drop", "mp3"},
    {EncoderUse::Bitrate, "bitrate", "mp3"},
    {EncoderUse::Editor, "editor", "video"},
};
// Both marks are compared with whole list elements, not searched for inside one: the element
// "{volume}" is replaced, while "volume={volume}" would stay as it is.
constexpr std::string_view kVolumeMark = "{volume}";
constexpr std::string_view kBitrateMark = "{bitrate}";

bool is_kind(std::string_view kind) {
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// A non-empty string member, else nullopt.
std::optional<std::string> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Stops at the first failure. The extension is read before the other members because their
// messages name it.
Result<MediaExtension> read_extension(const json& entry) {
  if (!entry.is_object()) return fail("a media extension entry is not an object");
  MediaExtension out;
  auto extension = text_member(entry, "extension");
  if (!extension) return fail("a media extension entry has no extension");
  out.extension = *extension;
  // Lookups compare with plain equality after lowering the caller's text at most, so an entry
  // "MP3" or ".mp3" could not be found by "mp3"; both are refused here.
  if (to_lower_ascii(out.extension) != out.extension || out.extension.find('.') != std::string::npos)
    return fail("media extension {} is not lower case without a dot", out.extension);
  auto kind = text_member(entry, "kind");
  if (!kind || !is_kind(*kind)) return fail("media extension {} has no known kind", out.extension);
  out.kind = *kind;
  auto type = entry.find("content_type");
  // The member must be written out even when there is no type: null is accepted, while a missing
  // member or an empty string is refused, so a forgotten type cannot pass for a deliberate one.
  if (type == entry.end() || !(type->is_null() || (type->is_string() && !type->get_ref<const std::string&>().empty())))
    return fail("media extension {} has no content type (null for none)", out.extension);
  // Null leaves the string empty, which media_content_type returns just as it does for an unknown
  // extension.
  if (type->is_string()) out.content_type = type->get<std::string>();
  auto uses = entry.find("uses");
  if (uses == entry.end() || !uses->is_array()) return fail("media extension {} has no list of uses", out.extension);
  for (const auto& use : *uses) {
    // A use that is not a string matches no row and so ends in the same failure as an unknown
    // name.
    auto known = std::find_if(std::begin(kUseNames), std::end(kUseNames), [&](const auto& name) {
      return use.is_string() && use.get<std::string>() == name.first;
    });
    if (known == std::end(kUseNames)) return fail("media extension {} has an unknown use", out.extension);
    out.uses.push_back(known->second);
  }
  return out;
}

// A non-empty list of texts.
std::optional<std::vector<std::string>> text_list(const json& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A list, or {"unity": list, "volume": list holding "{volume}"}.
std::optional<EncoderSettings> read_encoder_settings(const json& value) {
  // The plain list form leaves `volume` empty, which encoder_settings takes as the sign to append
  // "-af" itself.
  if (value.is_array()) {
    auto list = text_list(value);
    if (!list) return std::nullopt;
    return EncoderSettings{std::move(*list), {}};
  }
  // The size check refuses additional keys, so a misspelt or surplus member is reported instead of
  // being ignored.
  if (!value.is_object() || value.size() != 2 || !value.contains("unity") || !value.contains("volume"))
    return std::nullopt;
  auto unity = text_list(value["unity"]);
  auto volume = text_list(value["volume"]);
  // Without the mark as an element of its own, encoder_settings would have nothing to replace and
  // the volume change would be lost silently.
  if (!unity || !volume || std::find(volume->begin(), volume->end(), kVolumeMark) == volume->end()) return std::nullopt;
  return EncoderSettings{std::move(*unity), std::move(*volume)};
}

// Works in two passes: the first refuses names that are not in kEncoderUses, the second reads each
// use that is. Together they catch both a misspelt use and a missing one.
Result<std::map<EncoderUse, std::map<std::string, EncoderSettings, std::less<>>>> read_encoders(const json& root) {
  auto encoders = root.find("encoders");
  if (encoders == root.end() || !encoders->is_object()) return fail("the media format table has no encoder settings");
  for (const auto& item : encoders->items()) {
    const std::string& name = item.key();
    // "about" and "uses" may stand beside the settings; they are accepted here and not read.
    bool known = name == "about" || name == "uses" ||
                 std::any_of(std::begin(kEncoderUses), std::end(kEncoderUses),
                             [&](const EncoderUseName& use) { return use.name == name; });
    if (!known) return fail("the media format table has encoder settings for an unknown use {}", name);
  }
  std::map<EncoderUse, std::map<std::string, EncoderSettings, std::less<>>> out;
  for (const auto& use : kEncoderUses) {
    auto formats = encoders->find(std::string(use.name));
    if (formats == encoders->end() || !formats->is_object())
      return fail("the media format table has no encoder settings for {}", use.name);
    // Indexing creates the inner map, so each use has its key in the result once the loop is
    // through.
    auto& settings = out[use.use];
    for (const auto& [format, value] : formats->items()) {
      auto read = read_encoder_settings(value);
      if (!read) return fail("the encoder settings of {} for {} are not lists of texts", use.name, format);
      settings.emplace(format, std::move(*read));
    }
    if (settings.find(use.required) == settings.end())
      return fail("the encoder settings of {} have no entry {}", use.name, use.required);
  }
  return out;
}

// The extensions are read first because each target is checked against them.
Result<MediaFormatTable> read_table(const json& root) {
  MediaFormatTable table;
  auto extensions = root.find("extensions");
  if (!root.is_object() || extensions == root.end() || !extensions->is_array())
    return fail("the media format table has no list of extensions");
  for (const auto& entry : *extensions) {
    auto read = read_extension(entry);
    if (!read) return read.failure();
    // Plain equality is enough to find a repeat, since read_extension has already refused upper
    // case. A second entry would otherwise be hidden, as find_media_extension stops at the first.
    for (const auto& earlier : table.extensions)
      if (earlier.extension == read->extension) return fail("media extension {} is listed twice", read->extension);
    table.extensions.push_back(std::move(read.value()));
  }
  auto targets = root.find("targets");
  if (targets == root.end() || !targets->is_object()) return fail("the media format table has no target formats");
  // Keeps the list order inside each kind, which default_target_format relies on: the first entry
  // of a kind is its default.
  for (std::string_view kind : kKinds) {
    auto list = targets->find(std::string(kind));
    if (list == targets->end() || !list->is_array() || list->empty())
      return fail("the media format table offers no {} format", kind);
    for (const auto& target : *list) {
      auto extension = target.is_object() ? text_member(target, "extension") : std::nullopt;
      auto format = target.is_object() ? text_member(target, "format") : std::nullopt;
      if (!extension || !format) return fail("a target format of {} has no extension or format name", kind);
      // Several targets may share an extension, as a format name can differ from the extension it
      // is written with; only an extension without an entry is refused.
      bool listed = std::any_of(table.extensions.begin(), table.extensions.end(),
                                [&](const MediaExtension& e) { return e.extension == *extension; });
      if (!listed) return fail("target format {} names an extension the table lacks", *format);
      table.targets.push_back(TargetFormat{std::string(kind), *extension, *format});
    }
  }
  auto encoders = read_encoders(root);
  if (!encoders) return encoders.failure();
  table.encoders = std::move(encoders.value());
  return table;
}

// yt-dlp tries the alternatives between slashes from left to right: H.264 video with M4A audio,
// then any MP4, then the best streams of whatever container. The last two keep a page without MP4
// downloadable, at the price of a file that may not be MP4.
constexpr const char* kMp4Selector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best";
// Has no fallback to other containers, so yt-dlp fails on a page without WebM instead of
// delivering another type.
constexpr const char* kWebmSelector = "bv*[ext=webm]+ba[ext=webm]/b[ext=webm]";
constexpr const char* kGeneralVideoSelector = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / bestvideo+bestaudio / best";
// A page without an audio-only stream gives its combined one; the cut then keeps only its audio.
constexpr const char* kRangeAudioSelector = "ba[ext=m4a]/ba/b";
constexpr const char* kRangeVideoSelector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bestvideo+bestaudio / best";

// "*.mp3" as a pattern that also matches "*.MP3" and mixed case.
std::string any_case_pattern(const std::string& extension) {
  // Letters become a two-character set and digits stay as they are: "m4a" gives "*.[mM]4[aA]".
  std::string pattern = "*.";
  for (char c : extension) {
    // The casts to unsigned char are needed because the cctype functions are undefined for
    // negative values, which a plain char can hold.
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The audio formats yt-dlp extracts itself ("mp3", "m4a", "wav"); WebM audio is selected as a stream instead.
bool is_extracted_audio(std::string_view format) { return format != "webm_audio" && is_audio_only_format(format); }

}  // namespace

bool MediaExtension::has(MediaUse use) const { return std::find(uses.begin(), uses.end(), use) != uses.end(); }

Result<MediaFormatTable> parse_media_formats(std::string_view json_text) {
  // The false argument turns exceptions off; malformed text then comes back as a discarded value,
  // which must be tested before anything is read from it.
  auto root = json::parse(json_text, nullptr, false);
  if (root.is_discarded()) return fail("the media format table is not valid JSON");
  return read_table(root);
}

// Without an embedded file the view is empty, which parse_media_formats refuses as invalid JSON,
// so media_formats throws.
std::string_view media_formats_json() {
  const auto& files = media_format_file();
  return files.empty() ? std::string_view() : files.front().bytes;
}

const MediaFormatTable& media_formats() {
  // The first call parses the table, and concurrent first callers wait for it. If the lambda
  // throws, the static stays uninitialized and the next call tries again.
  static const MediaFormatTable table = [] {
    auto parsed = parse_media_formats(media_formats_json());
    // The table is compiled in and checked by the tests; a broken one is a build fault.
    if (!parsed) throw std::logic_error("built-in media format table: " + parsed.error());
    return std::move(parsed.value());
  }();
  return table;
}

// The pointer leads into the static table, so callers may keep it without owning it. "MP3" finds
// nothing; callers with text in unknown case must lower it first, as is_video_extension does.
const MediaExtension* find_media_extension(std::string_view extension) {
  for (const auto& entry : media_formats().extensions)
    if (entry.extension == extension) return &entry;
  return nullptr;
}

std::vector<std::string> media_extensions_with(MediaUse use) {
  std::vector<std::string> out;
  for (const auto& entry : media_formats().extensions)
    if (entry.has(use)) out.push_back(entry.extension);
  return out;
}

bool has_media_use(std::string_view extension, MediaUse use) {
  const MediaExtension* entry = find_media_extension(extension);
  return entry != nullptr && entry->has(use);
}

// Image entries are left out even when they have the PageInput use, so this list can be shorter
// than media_extensions_with(MediaUse::PageInput).
std::vector<std::string> media_file_filter_patterns() {
  std::vector<std::string> out;
  for (const auto& entry : media_formats().extensions)
    if (entry.has(MediaUse::PageInput) && (entry.kind == "audio" || entry.kind == "video"))
      out.push_back(any_case_pattern(entry.extension));
  return out;
}

bool is_video_extension(std::string_view extension) {
  const MediaExtension* entry = find_media_extension(to_lower_ascii(extension));
  return entry != nullptr && entry->kind == "video";
}

// The view points into the static table and not into the lowered temporary, so it stays valid
// after the return.
std::string_view media_content_type(std::string_view extension) {
  const MediaExtension* entry = find_media_extension(to_lower_ascii(extension));
  return entry == nullptr ? std::string_view() : std::string_view(entry->content_type);
}

// An unknown kind gives an empty string; the kinds in kKinds have at least one target, as
// read_table checks.
std::string default_target_format(std::string_view kind) {
  for (const auto& target : media_formats().targets)
    if (target.kind == kind) return target.format;
  return {};
}

bool is_audio_only_format(std::string_view format) {
  for (const auto& target : media_formats().targets)
    if (target.kind == "audio" && target.format == format) return true;
  return false;
}

// The extracted formats are tested first, and "webm_audio" is kept out of that test because it too
// is an audio target but takes a stream selector.
std::optional<std::vector<std::string>> single_download_format_args(std::string_view format, bool is_temp) {
  if (is_extracted_audio(format))
    return std::vector<std::string>{"--extract-audio", "--audio-format", std::string(format), "--audio-quality", "0"};
  if (format == "webm_audio") return std::vector<std::string>{"-f", "ba[ext=webm]/ba"};
  if (format == "mp4") {
    std::vector<std::string> args{"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector};
    // The selector can fall back to other containers, so a kept file is converted to be MP4 in any
    // case. A temporary one skips that encoding time and may arrive in another container.
    if (!is_temp) args.insert(args.end(), {"--recode-video", "mp4"});
    return args;
  }
  if (format == "webm") return std::vector<std::string>{"-f", kWebmSelector};
  return std::nullopt;
}

// Differs from single_download_format_args in two points: "mp4" is always recoded, and an unknown
// format gets a selector instead of no answer.
std::vector<std::string> batch_format_args(std::string_view format) {
  if (is_extracted_audio(format))
    return {"--extract-audio", "--audio-format", std::string(format), "--audio-quality", "0"};
  if (format == "webm_audio") return {"-f", "ba[ext=webm]/ba"};
  if (format == "mp4") return {"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector, "--recode-video", "mp4"};
  if (format == "webm") return {"-f", kWebmSelector};
  return {"-f", kGeneralVideoSelector};
}

std::string range_stream_selector(std::string_view format) {
  return is_audio_only_format(format) ? kRangeAudioSelector : kRangeVideoSelector;
}

// The format's own entry goes before "*". Without a filter the `unity` list is returned unchanged.
// An empty result means that neither entry exists for this use.
std::vector<std::string> encoder_settings(EncoderUse use, std::string_view format,
                                          const std::optional<std::string>& volume_filter) {
  const auto& encoders = media_formats().encoders;
  auto formats = encoders.find(use);
  if (formats == encoders.end()) return {};
  auto entry = formats->second.find(format);
  if (entry == formats->second.end()) entry = formats->second.find("*");
  if (entry == formats->second.end()) return {};
  const EncoderSettings& settings = entry->second;
  if (!volume_filter) return settings.unity;
  // For example, `unity` of "-c:a", "aac" with the filter "volume=1.50" gives "-c:a", "aac",
  // "-af", "volume=1.50".
  if (settings.volume.empty()) {
    std::vector<std::string> args = settings.unity;
    args.insert(args.end(), {"-af", *volume_filter});
    return args;
  }
  std::vector<std::string> args = settings.volume;
  // Replaces each element equal to the mark; parsing made sure there is at least one.
  std::replace(args.begin(), args.end(), std::string(kVolumeMark), *volume_filter);
  return args;
}

std::vector<std::string> bitrate_encoder_settings(std::string_view format, int kbits) {
  // at() would throw for an absent use, but read_encoders lets no table through without this one.
  const auto& formats = media_formats().encoders.at(EncoderUse::Bitrate);
  // There is no step to "*" here, so a format without its own entry gives an empty list.
  auto entry = formats.find(format);
  if (entry == formats.end()) return {};
  std::vector<std::string> args = entry->second.unity;
  std::replace(args.begin(), args.end(), std::string(kBitrateMark), std::to_string(kbits) + "k");
  return args;
}

std::string ffmpeg_output_extension(std::string_view format) {
  return format == "webm_audio" ? std::string("webm") : std::string(format);
}

std::vector<std::string> ffmpeg_conversion_options(std::string_view format) {
  // A WebM file can hold video as well and the extension is the same "webm" for both formats, so
  // the picture must be dropped explicitly.
  if (format == "webm_audio") return {"-vn"};
  // One picture: ffmpeg refuses to write a whole video's frames into one image file.
  if (has_media_use(format, MediaUse::SingleFrame)) return {"-frames:v", "1"};
  return {};
}

}  // namespace plenatrix
