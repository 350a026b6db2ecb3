// The desktop application: one instance per session, the host runtime, the main window with the page, the
// start-up step with the services and the tray, and the GTK main loop until "Quit" (or the window's close
// without a tray).
#include "app/desktop_app.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "app/host.h"
#include "core/diagnostics.h"
#include "core/host_exit.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_window.h"
#include "platform/gtk/page_port.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/tray.h"

namespace plenatrix {

bool desktop_session_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

namespace {

// The launch's files made absolute against this process's working folder; each one with nothing there is
// named on standard error (the page names them too, once the window has them).
std::vector<std::string> absolute_files(const std::vector<std::string>& given) {
  std::vector<std::string> files;
  for (const auto& file : given) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec || path.empty()) continue;
    if (!std::filesystem::exists(path, ec)) diagnostic("File not found: " + path.string());
    files.push_back(path.string());
  }
  return files;
}

}  // namespace

int run_desktop_app(const std::vector<std::string>& argv, const WindowLaunch& launch) {
  signal(SIGPIPE, SIG_IGN);
  g_set_prgname("plenatrix");
  g_set_application_name("Plenatrix");
  if (!gtk_init_check(nullptr, nullptr)) {
    diagnostic("Plenatrix cannot open the desktop session; run `plenatrix --headless` instead.");
    return 1;
  }
  std::vector<std::string> files = absolute_files(launch.files);
  // A WebDriver session needs the window of the process it started: an automated window never hands over.
  if (gtk::claim_instance(files, !launch.automation) == gtk::Claim::HandedOver) return 0;
  gtk::install_default_window_icon();

  // A restart keeps the options, not the files: those were this launch's request.
  std::vector<std::string> restart_argv{argv.empty() ? "plenatrix" : argv.front()};
  if (launch.automation) restart_argv.emplace_back("--automation");
  auto owned_shell = std::make_unique<gtk::GtkShell>(restart_argv);
  gtk::GtkShell* shell = owned_shell.get();
  // Lives until the process ends: "Quit" ends it without waiting for running commands.
  auto* runtime = new HostRuntime(std::move(owned_shell), 0, QueueKeeping::kept);
  // The same port as last time when it is free, so that the page finds its stored data again.
  unsigned short remembered = gtk::remembered_page_port();
  auto server = runtime->start_loopback(remembered);
  if (!server && remembered != 0) server = runtime->start_loopback(0);
  if (server && (*server)->port() != remembered) gtk::remember_page_port((*server)->port());
  if (!server) {
    diagnostic("Cannot listen on 127.0.0.1: " + server.error());
    end_host(runtime->work(), 1);
  }

  gtk::MainWindow main = gtk::create_main_window((*server)->entry_url(), launch.automation, runtime->events());
  shell->attach_window(main.window);
  // Without a tray the window's close ends the application; while jobs run the page asks first.
  shell->set_closing({
      [runtime] { return runtime->work().running_jobs().size(); },
      [runtime] { runtime->events().emit("quit-requested", {{"running", runtime->work().running_jobs().size()}}); },
      [] { gtk_main_quit(); },
  });
  gtk_widget_show_all(GTK_WIDGET(main.window));
  gtk_window_present(main.window);
  // The page takes a launch's files when it connects, and again whenever it hears "open-files".
  if (!files.empty()) shell->open_files(files);
  gtk::receive_launches([shell, runtime](const std::vector<std::string>& opened) {
    shell->open_files(opened);
    if (!opened.empty()) runtime->events().emit("open-files", nullptr);
  });

  GtkWindow* window = main.window;
  gtk::TrayActions actions{
      [window] { gtk::show_centred(window); },
      [window] {
        if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_widget_hide(GTK_WIDGET(window));
        else gtk::show_centred(window);
      },
      [] { gtk_main_quit(); },
  };
  auto started =
      gtk::run_startup_step(std::move(actions), [runtime] { start_background_services(runtime->context()); });
  if (!started) {
    diagnostic(started.error());
    end_host(runtime->work(), 1);
  }
  runtime->resume_kept_jobs();

  // SIGINT and SIGTERM end the application as "Quit" does.
  auto quit_on_signal = [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);

  gtk_main();
  // Running commands are not waited for; their children are ended.
  end_host(runtime->work(), 0);
}

}  // namespace plenatrix
