// The notice a final job event gives, with its titles in the page's language from the text catalogue.
#include "core/finish_notices.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/texts.h"

namespace plenatrix {
using nlohmann::json;

namespace {

// Each language's notice texts, in the catalogue's order of languages (English first).
const std::vector<NoticeTexts>& all_texts() {
  static const std::vector<NoticeTexts> texts = [] {
    std::vector<NoticeTexts> list;
    for (const auto& language : catalogue_languages())
      list.push_back({language, catalogue_text(language, "noticeFinished"), catalogue_text(language, "noticeFailed"),
                      catalogue_text(language, "noticeShowInFolder")});
    return list;
  }();
  return texts;
}

std::string text_of(const json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const NoticeTexts& notice_texts(std::string_view language) {
  const auto& texts = all_texts();
  auto found = std::find_if(texts.begin(), texts.end(), [&](const NoticeTexts& t) { return t.language == language; });
  return found != texts.end() ? *found : texts.front();
}

bool FinishNotices::set_language(std::string_view language) {
  const auto& languages = catalogue_languages();
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) return false;
  std::lock_guard lock(mutex_);
  language_ = std::string(language);
  return true;
}

std::string FinishNotices::language() {
  std::lock_guard lock(mutex_);
  return language_;
}

std::optional<DesktopNotice> FinishNotices::notice_for(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto parent = payload.find("parent");
  if (parent != payload.end() && !parent->is_null()) return std::nullopt;
  std::string stage = text_of(payload, "stage");
  if ((stage != "done" && stage != "failed") || text_of(payload, "kind") == "waveform") return std::nullopt;
  const NoticeTexts& texts = notice_texts(language());
  std::string title = text_of(payload, "title");
  if (title.empty()) title = text_of(payload, "source");
  if (stage == "failed") return DesktopNotice{std::string(texts.failed), title, std::nullopt, ""};
  std::string path = text_of(payload, "path");
  if (path.empty()) return DesktopNotice{std::string(texts.finished), title, std::nullopt, ""};
  std::filesystem::path file(path);
  return DesktopNotice{std::string(texts.finished), file.filename().string(), file, std::string(texts.reveal)};
}

}  // namespace plenatrix
