// Reading and comparing the versions the outside tools report, with a cache per file and modification time.
#include "core/tool_versions.h"

#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "core/text.h"
#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Asks an outside program for its version, picks the version word out of the first line it prints,
// and compares such versions by their leading dotted numbers. tool_version resolves the file and
// looks in a cache shared by all callers under cache_mutex; on a miss it runs the program and
// hands the output to version_from_output. The comparison functions work on plain text and do not
// touch the cache.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the leading run of digits of `text` from `at` as one number.
unsigned long long read_number(std::string_view text, std::size_t& at) {
  unsigned long long value = 0;
  while (at < text.size() && is_digit(text[at])) {
    // Once the value reaches 10^12, further digits are consumed but dropped, so a long run cannot
    // overflow; numbers that differ only in those later digits compare as equal.
    if (value < 1'000'000'000'000ULL) value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
  }
  return value;
}

std::vector<unsigned long long> leading_numbers(std::string_view version) {
  std::vector<unsigned long long> parts;
  std::size_t at = 0;
  while (at < version.size() && is_digit(version[at])) {
    parts.push_back(read_number(version, at));
    // A dot continues the list only when a digit follows it: "5.1.9-0" gives 5, 1, 9 and "1."
    // gives just 1.
    if (at + 1 < version.size() && version[at] == '.' && is_digit(version[at + 1])) {
      ++at;
    } else {
      break;
    }
  }
  return parts;
}

// An empty version is an answer too: the program did not succeed or printed none.
struct CachedVersion {
  fs::file_time_type modified;
  std::uintmax_t size = 0;
  std::optional<std::string> version;
};

std::mutex cache_mutex;
// Takes no lock itself, so callers must hold cache_mutex for as long as they use the map or an
// iterator into it.
std::map<std::string, CachedVersion>& cache() {
  static std::map<std::string, CachedVersion> entries;
  return entries;
}

}  // namespace

std::optional<std::string> version_from_output(std::string_view output) {
  std::string_view first_line = output.substr(0, output.find('\n'));
  auto words = ascii_words(first_line);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (to_lower_ascii(words[i]) == "version" && !words[i + 1].empty() && is_digit(words[i + 1].front()))
      return std::string(words[i + 1]);
  }
  for (const auto& word : words) {
    if (!word.empty() && is_digit(word.front())) return std::string(word);
    if (word.size() > 1 && (word.front() == 'v' || word.front() == 'V') && is_digit(word[1]))
      return std::string(word.substr(1));
  }
  return std::nullopt;
}

int compare_versions(std::string_view a, std::string_view b) {
  auto left = leading_numbers(a);
  auto right = leading_numbers(b);
  std::size_t count = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < count; ++i) {
    unsigned long long x = i < left.size() ? left[i] : 0;
    unsigned long long y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool version_at_least(std::string_view version, std::string_view minimum) {
  // Text without a leading number would compare like 0 and so satisfy a minimum of "0"; the first
  // test refuses it.
  return !leading_numbers(version).empty() && compare_versions(version, minimum) >= 0;
}

boost::asio::awaitable<std::optional<std::string>> tool_version(fs::path program) {
  std::error_code ec;
  fs::path resolved = fs::canonical(program, ec);
  if (ec) co_return std::nullopt;
  auto modified = fs::last_write_time(resolved, ec);
  if (ec) co_return std::nullopt;
  auto size = fs::file_size(resolved, ec);
  if (ec) co_return std::nullopt;
  const std::string key = resolved.string();
  {
    // The lock ends with this block, before the co_await below, because a mutex must not stay held
    // while the coroutine is suspended.
    std::lock_guard lock(cache_mutex);
    auto found = cache().find(key);
    if (found != cache().end() && found->second.modified == modified && found->second.size == size)
      co_return found->second.version;
  }
  // Uses the path as given, not the resolved one, so the name of a link decides which option is
  // passed.
  const std::string name = program.filename().string();
  const bool single_dash = name == "ffmpeg" || name == "ffprobe";
  ToolRequest request{program.string(), {single_dash ? "-version" : "--version"}, {}};
  auto run = co_await run_awaited(std::move(request));
  // A run a signal stopped says nothing about the file: not remembered, asked again next time.
  if (run && run->signal) co_return std::nullopt;
  std::optional<std::string> version;
  if (run && run->success()) version = version_from_output(run->out_text());
  {
    std::lock_guard lock(cache_mutex);
    // Stores the size and time read before the run, so if the file was replaced meanwhile, the
    // next lookup sees different values and asks again.
    cache()[key] = CachedVersion{modified, size, version};
  }
  co_return version;
}

}  // namespace plenatrix
