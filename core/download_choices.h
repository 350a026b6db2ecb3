// What a download gives besides the medium: the subtitles and chapters a command asks for, the stored choices of
// tags and cover art (embed_metadata) and of the file-name pattern (file_name_pattern), and that pattern as
// yt-dlp's output template.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// {"languages": [...], "embed": bool, "auto": bool}: the languages in yt-dlp's notation ("en", "pt-BR", "en.*"),
// into the file (video containers that hold them) or as .srt beside it; `automatic` adds generated captions.
struct SubtitleChoice {
  std::vector<std::string> languages;
  bool embed = true;
  bool automatic = false;
};

// "embed": the chapters marked in the file; "split": one file per chapter, in a folder named after the medium.
enum class ChapterChoice { Embed, Split };

// The extras of one download, as the builder turns them into yt-dlp's options (apply_download_extras()).
struct DownloadExtras {
  std::optional<SubtitleChoice> subtitles;
  std::optional<ChapterChoice> chapters;
  bool embed_metadata = false;       // tags and the thumbnail as cover art (where the format holds them)
  bool album_from_playlist = false;  // a playlist's entry: the playlist's title is the album
};

// The `subtitles` argument: nullopt for none; at most 20 languages of letters, digits and "-_.*" (1 to 32
// characters each, beginning with a letter, a digit or "*", or with one "-" before one: yt-dlp's exclusion),
// at least one, and "embed"/"auto" booleans when given. Anything else is refused with
// "Invalid subtitles choice: {}" (code invalid_argument).
Result<std::optional<SubtitleChoice>> parse_subtitle_choice(const std::optional<nlohmann::json>& value);

// The `chapters` argument: nullopt for none, "embed" or "split"; anything else is refused with
// "Invalid chapters choice: {}" (code invalid_argument).
Result<std::optional<ChapterChoice>> parse_chapter_choice(const std::optional<std::string>& value);

// Tags and cover art: config.json's embed_metadata; off unless it is `true` (an install from before the setting).
// A download command's `subtitles` and `chapters` arguments read and checked, and the stored tags switch: what a
// link downloaded whole gets.
Result<DownloadExtras> read_download_extras(const std::optional<nlohmann::json>& subtitles,
                                            const std::optional<std::string>& chapters);

bool embed_metadata();
Status write_embed_metadata(bool value);

// A host start that finds no config.json in the data folder (a new install) writes one with the defaults of new
// installs: embed_metadata on. An existing file, sound or damaged, is left as it is.
void write_new_install_settings();

// A file-name pattern: literal text and the fields {title} {artist} {album} {uploader} {id} {date} {playlist}
// {index}, with at most one "/" (a folder in the download folder). Returns it trimmed, or nullopt for a blank
// one (the title, as without a pattern). Refused with "Invalid file name pattern: {}" (code invalid_argument):
// an unknown or unclosed field, a leading "/" or "~", an empty, "." or ".." part, more than one "/", a "\", a
// "$", a control character, more than 200 bytes.
Result<std::optional<std::string>> normalise_file_name_pattern(std::string_view pattern);

// The stored pattern (config.json, file_name_pattern), when one is set and valid.
std::optional<std::string> file_name_pattern();
Status write_file_name_pattern(const std::optional<std::string>& pattern);

// yt-dlp's output template for a pattern that normalise_file_name_pattern() accepted, ".%(ext)s" appended:
// literal "%" doubled, each field its yt-dlp field ({artist}: "%(artist,uploader)s", {index}:
// "%(playlist_index)02d"). No pattern: "%(title)s.%(ext)s". yt-dlp cleans each field's value into one name
// (a "/" in a title becomes "⧸", leading dots go), and a pattern with a folder starts with "./", so that an
// empty value never makes the path absolute.
std::string output_template_for(const std::optional<std::string>& pattern);

// The template's file part only (the part after its "/"): for outputs that are gathered flat (a batch's archive).
std::string flat_output_template_for(const std::optional<std::string>& pattern);

}  // namespace plenatrix
