// Matching failure texts against the explanation table: its rows' patterns are compiled once, on first use, and
// tried in the table's order against the lines of a failure that say something; the failure object events carry.
#include "core/failure_reasons.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <vector>

#include "core/failure_explanations.h"
#include "core/ffmpeg_errors.h"
#include "core/text.h"

namespace plenatrix {
namespace {

// libstdc++'s matcher recurses once per character it steps over, so a very long line is matched on its start
// only; the messages the table knows are far shorter.
constexpr std::size_t kMatchedLineLimit = 4096;

struct Row {
  std::string code;
  std::vector<std::regex> patterns;
};

// The rows of the compiled-in table; the table is checked by the tests, so a broken one is a build fault.
std::vector<Row> read_rows() {
  auto root = nlohmann::json::parse(failure_explanations_json(), nullptr, false);
  if (root.is_discarded() || !root.contains("rows") || !root["rows"].is_array())
    throw std::logic_error("built-in failure explanation table: not a table of rows");
  std::vector<Row> rows;
  for (const auto& entry : root["rows"]) {
    Row row;
    row.code = entry.at("code").get<std::string>();
    for (const auto& pattern : entry.at("patterns"))
      row.patterns.emplace_back(pattern.get<std::string>(), std::regex::ECMAScript | std::regex::icase);
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = read_rows();
  return table;
}

// Blank lines, yt-dlp's progress lines ("[download]  42.0% of …") and what ffmpeg writes around its cause
// (banner, listings, progress, size summary).
bool says_nothing(std::string_view line) {
  if (ffmpeg_noise_line(line)) return true;
  std::string_view text = trim_ascii(line);
  if (text.empty()) return true;
  return text.starts_with("[download]") && text.find('%') != std::string_view::npos;
}

// The lines that say something, trimmed, split at "\n" and at the "\r" that progress lines end with.
std::vector<std::string_view> meaningful_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Leading white space marks one of ffmpeg's listing lines, so only the end is trimmed before the check.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!says_nothing(line)) lines.push_back(trim_ascii(line));
  }
  return lines;
}

bool matches(const Row& row, std::string_view line) {
  const char* begin = line.data();
  const char* end = begin + std::min(line.size(), kMatchedLineLimit);
  for (const auto& pattern : row.patterns)
    if (std::regex_search(begin, end, pattern)) return true;
  return false;
}

}  // namespace

std::optional<std::string> failure_reason(std::string_view text) {
  const auto lines = meaningful_lines(text);
  for (const auto& row : rows())
    for (auto line : lines)
      if (matches(row, line)) return row.code;
  return std::nullopt;
}

std::string last_meaningful_line(std::string_view text) {
  const auto lines = meaningful_lines(text);
  if (!lines.empty()) return std::string(lines.back());
  // Nothing but progress and listings: the last line that is not blank stands in, as in ffmpeg_error_text.
  std::string_view last;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    std::string_view line = trim_ascii(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty()) last = line;
  }
  return std::string(last);
}

nlohmann::json failure_json(const Failure& failure) {
  nlohmann::json object{
      {"code", error_code_name(failure.code)}, {"message", failure.text}, {"line", last_meaningful_line(failure.text)}};
  if (!failure.key.empty()) {
    object["key"] = failure.key;
    object["args"] = failure.args;
  }
  return object;
}

}  // namespace plenatrix
