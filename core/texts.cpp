// The compiled-in text catalogue: read once on first use; lookups by language and key, and the host failure
// entries found from their English texts.
#include "core/texts.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "embedded/text_catalogue_file.h"  // generated from core/texts.json

namespace plenatrix {
namespace {

// An English host failure text split at its "{}" slots.
struct HostTemplate {
  std::string key;
  std::string english;
  std::vector<std::string> fixed;  // one more than there are slots
  std::size_t fixed_size = 0;
};

struct Catalogue {
  std::vector<std::string> languages;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> texts;
  std::vector<HostTemplate> host_templates;  // the most fixed text first
};

std::vector<std::string> split_slots(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    auto slot = text.find("{}");
    parts.emplace_back(text.substr(0, slot));
    if (slot == std::string_view::npos) return parts;
    text.remove_prefix(slot + 2);
  }
}

// The catalogue is compiled in and checked by the tests; a broken one is a build fault.
Catalogue read_catalogue() {
  auto root = nlohmann::json::parse(texts_json(), nullptr, false);
  if (root.is_discarded() || !root.contains("languages") || !root.contains("texts"))
    throw std::logic_error("built-in text catalogue: not a catalogue");
  Catalogue catalogue;
  catalogue.languages = root["languages"].get<std::vector<std::string>>();
  for (const auto& [key, texts] : root["texts"].items()) {
    auto& entry = catalogue.texts[key];
    for (const auto& [language, text] : texts.items()) entry[language] = text.get<std::string>();
    if (!key.starts_with("host")) continue;
    HostTemplate host{key, entry.at("en"), split_slots(entry.at("en"))};
    for (const auto& part : host.fixed) host.fixed_size += part.size();
    catalogue.host_templates.push_back(std::move(host));
  }
  std::stable_sort(catalogue.host_templates.begin(), catalogue.host_templates.end(),
                   [](const HostTemplate& a, const HostTemplate& b) { return a.fixed_size > b.fixed_size; });
  return catalogue;
}

const Catalogue& catalogue() {
  static const Catalogue instance = read_catalogue();
  return instance;
}

// Whether `text` from `at` on is fixed[part], slot, fixed[part + 1], … to its end; each slot takes the shortest
// stretch that lets the rest match, and its value is appended to `values`.
bool match_from(const std::vector<std::string>& fixed, std::size_t part, std::string_view text, std::size_t at,
                std::vector<std::string>& values) {
  const std::string& next = fixed[part];
  if (part + 1 == fixed.size()) {
    if (part == 0) return text.substr(at) == next;
    // The last slot ends where the text's last fixed part begins.
    if (text.size() < at + next.size() || !text.ends_with(next)) return false;
    values.emplace_back(text.substr(at, text.size() - next.size() - at));
    return true;
  }
  if (part == 0) {
    if (!text.substr(at).starts_with(next)) return false;
    return match_from(fixed, 1, text, at + next.size(), values);
  }
  // A slot before fixed[part]: try the shortest stretch first.
  for (auto found = text.find(next, at); found != std::string_view::npos; found = text.find(next, found + 1)) {
    values.emplace_back(text.substr(at, found - at));
    if (match_from(fixed, part + 1, text, found + next.size(), values)) return true;
    values.pop_back();
  }
  return false;
}

}  // namespace

std::string_view texts_json() {
  const auto& files = text_catalogue_file();
  return files.empty() ? std::string_view() : files.front().bytes;
}

const std::vector<std::string>& catalogue_languages() { return catalogue().languages; }

std::string_view catalogue_text(std::string_view language, std::string_view key) {
  const auto& texts = catalogue().texts;
  auto entry = texts.find(key);
  if (entry == texts.end()) return {};
  auto text = entry->second.find(language);
  if (text == entry->second.end()) text = entry->second.find("en");
  return text == entry->second.end() ? std::string_view() : std::string_view(text->second);
}

std::string_view host_text_key_of_format(std::string_view format_text) {
  // The fmt text with each replacement field as "{}" and "{{", "}}" as the braces they stand for.
  std::string slotted;
  for (std::size_t i = 0; i < format_text.size(); ++i) {
    char c = format_text[i];
    if ((c == '{' || c == '}') && i + 1 < format_text.size() && format_text[i + 1] == c) {
      slotted += c;
      ++i;
    } else if (c == '{') {
      slotted += "{}";
      while (i < format_text.size() && format_text[i] != '}') ++i;
    } else {
      slotted += c;
    }
  }
  for (const auto& host : catalogue().host_templates)
    if (host.english == slotted) return host.key;
  return {};
}

KeyedText host_text_key_of(std::string_view text) {
  for (const auto& host : catalogue().host_templates) {
    std::vector<std::string> values;
    if (match_from(host.fixed, 0, text, 0, values)) return KeyedText{host.key, std::move(values)};
  }
  return {};
}

}  // namespace plenatrix
