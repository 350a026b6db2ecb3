// The link admission rules, applied in a fixed order, and the non-media keyword list behind them.
#include "core/link_admission.h"

#include <array>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/implementation_settings.h"
#include "core/text.h"
#include "embedded/non_media_keyword_file.h"  // generated from core/non_media_keywords.json

namespace plenatrix {
namespace {

KeywordList parse_keyword_setting(std::string_view value) {
  KeywordList keywords;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const auto keyword = trim_ascii(value.substr(start, comma - start));
    if (!keyword.empty()) keywords.push_back(to_lower_ascii(keyword));
    start = comma + 1;
  }
  return keywords;
}

// The sixteen private-network prefixes 172.16. to 172.31., each tested on its own.
constexpr std::array<std::string_view, 16> kPrivate172Prefixes = {
    "172.16.", "172.17.", "172.18.", "172.19.", "172.20.", "172.21.", "172.22.", "172.23.",
    "172.24.", "172.25.", "172.26.", "172.27.", "172.28.", "172.29.", "172.30.", "172.31.",
};

}  // namespace

const KeywordList& built_in_non_media_keywords() {
  static const KeywordList keywords = [] {
    KeywordList list;
    for (const auto& file : non_media_keyword_file()) {
      for (const auto& entry : nlohmann::json::parse(file.bytes)) list.push_back(entry.get<std::string>());
    }
    return list;
  }();
  return keywords;
}

std::shared_ptr<const KeywordList> non_media_keywords() {
  static const auto built_in = std::shared_ptr<const KeywordList>(&built_in_non_media_keywords(), [](auto*) {});
  static std::mutex mutex;
  static std::string cached_value;
  static std::shared_ptr<const KeywordList> cached_list;

  const std::string value = setting("non_media_keywords");
  if (trim_ascii(value).empty()) return built_in;
  std::lock_guard lock(mutex);
  if (!cached_list || cached_value != value) {
    auto parsed = parse_keyword_setting(value);
    cached_list = parsed.empty() ? built_in : std::make_shared<const KeywordList>(std::move(parsed));
    cached_value = value;
  }
  return cached_list;
}

bool is_supported_media_url(const url::Url& link) {
  // 1. Plain web links only.
  if (link.scheme != "http" && link.scheme != "https") return false;
  // 2. A host is required.
  if (!link.host) return false;
  // 3. The host text in lower case.
  const std::string host = to_lower_ascii(link.host->text);
  const std::string_view h = host;
  // 4. The local machine.
  if (h == "localhost" || h == "127.0.0.1" || h == "0.0.0.0" || h == "[::1]" || h == "::1") return false;
  // 5. Local names and private networks, by text.
  if (h.ends_with(".local") || h.starts_with("192.168.") || h.starts_with("10.")) return false;
  for (const auto prefix : kPrivate172Prefixes) {
    if (h.starts_with(prefix)) return false;
  }
  // 6. Sites without downloadable media: a keyword anywhere in the host; a keyword with a "/"
  //    anywhere in the whole re-serialised link.
  const auto keywords = non_media_keywords();
  std::string href;
  for (const auto& keyword : *keywords) {
    if (h.find(keyword) != std::string_view::npos) return false;
    if (keyword.find('/') != std::string::npos) {
      if (href.empty()) href = link.href();
      if (href.find(keyword) != std::string::npos) return false;
    }
  }
  // 7. Admitted.
  return true;
}

Result<std::string> admit_media_link(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail(ErrorCode::InvalidArgument, "Invalid URL provided");
  if (!is_supported_media_url(*parsed))
    return fail(ErrorCode::InvalidArgument,
                "This URL is not supported or does not point to a supported streaming/media resource.");
  return parsed->href();
}

}  // namespace plenatrix
