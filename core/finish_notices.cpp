// The notice titles in the page's nine languages, and the notice a finished job gives.
#include "core/finish_notices.h"

#include <array>
#include <filesystem>

namespace plenatrix {
using nlohmann::json;

namespace {

constexpr std::array<NoticeTexts, 9> kTexts{{
    {"en", "Download finished", "Download failed", "Show in folder"},
    {"ua", "Завантаження завершено", "Не вдалося завантажити", "Показати в папці"},
    {"zh", "下载完成", "下载失败", "在文件夹中显示"},
    {"es", "Descarga finalizada", "Error en la descarga", "Mostrar en la carpeta"},
    {"fr", "Téléchargement terminé", "Échec du téléchargement", "Afficher dans le dossier"},
    {"ru", "Загрузка завершена", "Ошибка загрузки", "Показать в папке"},
    {"pl", "Pobieranie zakończone", "Pobieranie nie powiodło się", "Pokaż w folderze"},
    {"de", "Download abgeschlossen", "Download fehlgeschlagen", "Im Ordner anzeigen"},
    {"pt", "Download concluído", "Falha no download", "Mostrar na pasta"},
}};

}  // namespace

const NoticeTexts& notice_texts(std::string_view language) {
  for (const auto& texts : kTexts)
    if (texts.language == language) return texts;
  return kTexts[0];
}

bool FinishNotices::set_language(std::string_view language) {
  for (const auto& texts : kTexts) {
    if (texts.language != language) continue;
    std::lock_guard lock(mutex_);
    language_ = std::string(language);
    return true;
  }
  return false;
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
