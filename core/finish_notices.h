// The desktop notice for a top-level job that ended, in the page's language.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/desktop_shell.h"
#include "core/job_finished.h"

namespace plenatrix {

// The texts of the notices in one of the page's languages (the catalogue's noticeFinished, noticeFailed and
// noticeShowInFolder).
struct NoticeTexts {
  std::string_view language;
  std::string_view finished;  // "Download finished"
  std::string_view failed;    // "Download failed"
  std::string_view reveal;    // the default action's label
};

// The texts of a page language code (en, ua, zh, es, fr, ru, pl, de, pt); English for any other.
const NoticeTexts& notice_texts(std::string_view language);

// Turns finished jobs into notices. The page tells the host its language (set_page_language);
// until it does, the notices are in English. Safe to use from any thread.
class FinishNotices {
 public:
  // False for a code that is not one of the page's languages (the language stays as it was).
  bool set_language(std::string_view language);
  std::string language();

  // The notice for a top-level job that is done or failed: "Download finished" with the file's name and a
  // default action that shows the file in its folder, or "Download failed" with the job's title and, on a
  // second line, why (the explanation of the reason found, else the failure's last meaningful line). Cancelled
  // jobs were ended by the user and jobs not kept in the history (the cutter's waveform) only prepare a
  // view: no notice.
  std::optional<DesktopNotice> notice_for(const JobFinished& finished);

 private:
  std::mutex mutex_;
  std::string language_ = "en";
};

}  // namespace plenatrix
