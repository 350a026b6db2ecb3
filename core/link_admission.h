// Link admission: whether a parsed link may be handed to yt-dlp at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/url/url.h"

namespace plenatrix {

using KeywordList = std::vector<std::string>;

// The built-in non-media keyword list, read once from the embedded non_media_keywords.json (the
// same file the browser extension's popup script is given).
const KeywordList& built_in_non_media_keywords();

// The list in force: the setting `non_media_keywords` (comma-separated, trimmed, lower-cased) when
// it names at least one keyword, else the built-in list.
std::shared_ptr<const KeywordList> non_media_keywords();

// True when the link is a plain http(s) link to neither the local machine, a private network nor
// a site of the non-media keyword list. Purely textual: nothing is resolved or fetched.
bool is_supported_media_url(const url::Url& link);

// A link handed to yt-dlp as download_media_stream admits it: the re-serialised link, or the refusal
// ("Invalid URL provided" for text that is not a link, else the text for a link that is not of a media site;
// both invalid_argument).
Result<std::string> admit_media_link(std::string_view text);

}  // namespace plenatrix
