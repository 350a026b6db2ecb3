// The desktop notice of a finished job: which finished jobs give one, its title in the page's language,
// its body and the file its default action shows.
#include "core/finish_notices.h"

#include <gtest/gtest.h>

#include "core/texts.h"

namespace plenatrix {
namespace {
using nlohmann::json;

JobFinished final_event(JobStage outcome) {
  JobFinished finished{"job-1", std::nullopt, "download", "Some Song", "https://example.org/watch?v=1", outcome};
  if (outcome == JobStage::Done) finished.path = "/home/u/Downloads/Some Song.mp3";
  if (outcome == JobStage::Failed) {
    finished.code = ErrorCode::ToolFailed;
    finished.message = "ERROR: boom";
  }
  return finished;
}

TEST(FinishNotices, DoneAndFailedTopLevelJobsOnly) {
  FinishNotices notices;
  auto done = notices.notice_for(final_event(JobStage::Done));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->title, "Download finished");
  EXPECT_EQ(done->body, "Some Song.mp3");
  EXPECT_EQ(done->reveal, std::filesystem::path("/home/u/Downloads/Some Song.mp3"));
  EXPECT_EQ(done->action_label, "Show in folder");

  auto failed = notices.notice_for(final_event(JobStage::Failed));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->title, "Download failed");
  EXPECT_EQ(failed->body, "Some Song\nERROR: boom");  // why, as the tool said it: no explanation fits
  EXPECT_FALSE(failed->reveal);

  JobFinished batch_done = final_event(JobStage::Done);
  batch_done.kind = "batch";
  batch_done.title = "Batch";
  batch_done.path = "/d/a.zip";
  auto batch = notices.notice_for(batch_done);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->body, "a.zip");

  // Nothing to reveal: the body is the title.
  JobFinished pathless_done = final_event(JobStage::Done);
  pathless_done.path = std::nullopt;
  auto pathless = notices.notice_for(pathless_done);
  ASSERT_TRUE(pathless);
  EXPECT_EQ(pathless->body, "Some Song");
  EXPECT_FALSE(pathless->reveal);

  JobFinished entry = final_event(JobStage::Done);
  entry.parent = "batch-1";
  JobFinished not_kept = final_event(JobStage::Done);
  not_kept.kind = "waveform";
  not_kept.in_history = false;
  for (const JobFinished& quiet :
       {final_event(JobStage::Cancelled), entry, not_kept, final_event(JobStage::Downloading)})
    EXPECT_FALSE(notices.notice_for(quiet)) << job_stage_name(quiet.outcome);
}

// A failure's notice says why: the explanation of the reason the host found, in the page's language, else the
// failure's last meaningful line; without either only the title.
TEST(FinishNotices, AFailuresNoticeSaysWhy) {
  struct Case {
    const char* language;
    std::optional<std::string> reason;
    std::string message;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"en", "private_video", "ERROR: [youtube] x: Private video", "Some Song\n" +
                                                                     std::string(catalogue_text("en", "failurePrivateVideo"))},
      {"de", "geo_blocked", "ERROR: not available in your country",
       "Some Song\n" + std::string(catalogue_text("de", "failureGeoBlocked"))},
      {"fr", std::nullopt, "[download] 10%\nERROR: unable to open\n\n", "Some Song\nERROR: unable to open"},
      {"en", "no_such_reason", "ERROR: odd", "Some Song\nERROR: odd"},
      {"en", std::nullopt, "", "Some Song"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.reason.value_or("-"));
    FinishNotices notices;
    ASSERT_TRUE(notices.set_language(c.language));
    JobFinished finished = final_event(JobStage::Failed);
    finished.reason = c.reason;
    finished.message = c.message;
    auto notice = notices.notice_for(finished);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->body, c.body);
  }
  EXPECT_NE(catalogue_text("de", "failureGeoBlocked"), catalogue_text("en", "failureGeoBlocked"));
}

TEST(FinishNotices, TitlesFollowThePageLanguage) {
  struct Case {
    const char* language;
    const char* finished;
    const char* failed;
  };
  const Case cases[] = {
      {"en", "Download finished", "Download failed"},
      {"ua", "Завантаження завершено", "Не вдалося завантажити"},
      {"zh", "下载完成", "下载失败"},
      {"es", "Descarga finalizada", "Error en la descarga"},
      {"fr", "Téléchargement terminé", "Échec du téléchargement"},
      {"ru", "Загрузка завершена", "Ошибка загрузки"},
      {"pl", "Pobieranie zakończone", "Pobieranie nie powiodło się"},
      {"de", "Download abgeschlossen", "Download fehlgeschlagen"},
      {"pt", "Download concluído", "Falha no download"},
  };
  FinishNotices notices;
  for (const auto& c : cases) {
    ASSERT_TRUE(notices.set_language(c.language));
    EXPECT_EQ(notices.notice_for(final_event(JobStage::Done))->title, c.finished) << c.language;
    EXPECT_EQ(notices.notice_for(final_event(JobStage::Failed))->title, c.failed) << c.language;
  }
  // An unknown code leaves the language as it was.
  EXPECT_FALSE(notices.set_language("xx"));
  EXPECT_EQ(notices.language(), "pt");
}

// The notices' texts are the catalogue's entries, in each of its languages; a code it lacks reads English.
TEST(FinishNotices, TextsComeFromTheCatalogue) {
  ASSERT_EQ(catalogue_languages().size(), 9u);
  for (const auto& language : catalogue_languages()) {
    const NoticeTexts& texts = notice_texts(language);
    EXPECT_EQ(texts.language, language);
    EXPECT_EQ(texts.finished, catalogue_text(language, "noticeFinished")) << language;
    EXPECT_EQ(texts.failed, catalogue_text(language, "noticeFailed")) << language;
    EXPECT_EQ(texts.reveal, catalogue_text(language, "noticeShowInFolder")) << language;
    EXPECT_FALSE(texts.reveal.empty()) << language;
  }
  EXPECT_EQ(notice_texts("xx").language, "en");
  EXPECT_EQ(notice_texts("de").reveal, "Im Ordner anzeigen");
}

}  // namespace
}  // namespace plenatrix
