// The desktop notice of a finished job: which final events give one, its title in the page's language,
// its body and the file its default action shows.
#include "core/finish_notices.h"

#include <gtest/gtest.h>

#include "core/texts.h"

namespace plenatrix {
namespace {
using nlohmann::json;

json final_event(const std::string& stage, json extra = json::object()) {
  json event{{"id", "job-1"},
             {"parent", nullptr},
             {"kind", "download"},
             {"title", "Some Song"},
             {"source", "https://example.org/watch?v=1"},
             {"stage", stage}};
  if (stage == "done") event["path"] = "/home/u/Downloads/Some Song.mp3";
  if (stage == "failed") event["error"] = {{"code", "tool_failed"}, {"message", "ERROR: boom"}};
  event.update(extra);
  return event;
}

TEST(FinishNotices, DoneAndFailedTopLevelJobsOnly) {
  FinishNotices notices;
  auto done = notices.notice_for(final_event("done"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->title, "Download finished");
  EXPECT_EQ(done->body, "Some Song.mp3");
  EXPECT_EQ(done->reveal, std::filesystem::path("/home/u/Downloads/Some Song.mp3"));
  EXPECT_EQ(done->action_label, "Show in folder");

  auto failed = notices.notice_for(final_event("failed"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->title, "Download failed");
  EXPECT_EQ(failed->body, "Some Song");
  EXPECT_FALSE(failed->reveal);

  auto batch = notices.notice_for(final_event("done", {{"kind", "batch"}, {"title", "Batch"}, {"path", "/d/a.zip"}}));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->body, "a.zip");

  // Nothing to reveal: the body is the title.
  auto pathless = notices.notice_for(final_event("done", {{"path", nullptr}}));
  ASSERT_TRUE(pathless);
  EXPECT_EQ(pathless->body, "Some Song");
  EXPECT_FALSE(pathless->reveal);

  for (const json& quiet : {final_event("cancelled"), final_event("done", {{"parent", "batch-1"}}),
                            final_event("done", {{"kind", "waveform"}}), final_event("downloading")})
    EXPECT_FALSE(notices.notice_for(quiet)) << quiet;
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
    EXPECT_EQ(notices.notice_for(final_event("done"))->title, c.finished) << c.language;
    EXPECT_EQ(notices.notice_for(final_event("failed"))->title, c.failed) << c.language;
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
