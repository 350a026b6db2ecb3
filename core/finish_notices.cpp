// The notice a finished job gives, with its titles in the page's language from the text catalogue.
#include "core/finish_notices.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/failure_reasons.h"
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

// Why a job failed, for its notice: the explanation of the reason found (catalogue key "failure" and the
// reason in camel case, in `language`), else the failure's last meaningful line as the tool wrote it.
std::string failure_explanation(const JobFinished& finished, std::string_view language) {
  if (finished.reason) {
    std::string key = "failure";
    bool upper = true;
    for (char c : *finished.reason) {
      if (c == '_') {
        upper = true;
        continue;
      }
      key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    std::string_view text = catalogue_text(language, key);
    if (!text.empty()) return std::string(text);
  }
  return last_meaningful_line(finished.message);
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
  if (finished.outcome == JobStage::Failed) {
    std::string why = failure_explanation(finished, texts.language);
    return DesktopNotice{std::string(texts.failed), why.empty() ? title : title + "\n" + why, std::nullopt, ""};
  }
  std::string path = finished.path.value_or(std::string());
  if (path.empty()) return DesktopNotice{std::string(texts.finished), title, std::nullopt, ""};
  std::filesystem::path file(path);
  return DesktopNotice{std::string(texts.finished), file.filename().string(), file, std::string(texts.reveal)};
}

}  // namespace plenatrix
