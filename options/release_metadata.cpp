// Reading the latest release tag of a repository from the release service's metadata.
#include "options/release_metadata.h"

#include <nlohmann/json.hpp>

#include "core/implementation_settings.h"
#include "core/text.h"
#include "options/updater_client.h"

namespace plenatrix {

namespace {

// The release tag goes into a download path, so it must be a plain name.
bool plain_tag(std::string_view tag) {
  // Refusing a leading dot rules out "." and "..", and the loop below admits no slash, so a tag
  // stays one path segment. For example 2025.11.12.233045 passes, while a/b fails at the slash.
  if (tag.empty() || tag.size() > 100 || tag.front() == '.') return false;
  for (char c : tag) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The caller appends a path that starts with a slash, so a host ending in "//" loses both first.
std::string release_host(std::string_view setting_name) {
  std::string host = setting(setting_name);
  while (host.ends_with('/')) host.pop_back();
  return host;
}

Result<std::string> parse_release_tag(const std::string& body) {
  // With exceptions switched off, malformed input comes back as a discarded value, not a throw.
  auto document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded()) return fail("the response is not valid JSON");
  if (!document.is_object()) return fail("the response is not a JSON object");
  auto member = document.find("tag_name");
  if (member == document.end()) return fail("missing field `tag_name`");
  // Reading a string from another JSON type would throw, so the type is tested first.
  if (!member->is_string()) return fail("`tag_name` is not a string");
  // Trimmed before the check, because plain_tag refuses blanks.
  std::string tag = trim(member->get<std::string>());
  if (!plain_tag(tag)) return fail("`tag_name` is not a plain release tag");
  return tag;
}

boost::asio::awaitable<Result<std::string>> latest_release_tag(UpdaterClient& client, std::string_view repository) {
  std::string url = release_host("api_host") + "/repos/" + std::string(repository) + "/releases/latest";
  auto metadata = co_await client.get(std::move(url), kMaxMetadataBytes);
  if (!metadata) co_return fail(ErrorCode::Network, "Failed to fetch release metadata: {}", metadata.error());
  if (!metadata->success())
    co_return fail(ErrorCode::Network, "GitHub API returned error: {}", metadata->status_text());
  // The body is empty in this case, so parsing it would hide the transfer error behind a JSON one.
  if (metadata->body_error)
    co_return fail(ErrorCode::Network, "Failed to parse release JSON: {}", *metadata->body_error);
  auto tag = parse_release_tag(metadata->body);
  if (!tag) co_return fail("Failed to parse release JSON: {}", tag.error());
  co_return *tag;
}

}  // namespace plenatrix
