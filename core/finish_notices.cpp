// The notice a finished job gives, with its titles in the page's language from the text catalogue.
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

std::optional<DesktopNotice> FinishNotices::notice_for(const JobFinished& finished) {
  if (!finished.top_level() || !finished.in_history) return std::nullopt;
  if (finished.outcome != JobStage::Done && finished.outcome != JobStage::Failed) return std::nullopt;
  const NoticeTexts& texts = notice_texts(language());
  std::string title = finished.title;
  if (title.empty()) title = finished.source.value_or(std::string());
  if (finished.outcome == JobStage::Failed) return DesktopNotice{std::string(texts.failed), title, std::nullopt, ""};
  std::string path = finished.path.value_or(std::string());
  if (path.empty()) return DesktopNotice{std::string(texts.finished), title, std::nullopt, ""};
  std::filesystem::path file(path);
  return DesktopNotice{std::string(texts.finished), file.filename().string(), file, std::string(texts.reveal)};
}

}  // namespace plenatrix
