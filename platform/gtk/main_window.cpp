// The main window and its web view: fixed configuration, navigation kept on the
// host's page, and the WebDriver hand-over when automation is switched on.
#include "platform/gtk/main_window.h"

#include <cstdio>
#include <string>

#include "core/app_version.h"
#include "core/url/url.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/gtk_shell.h"

namespace plenatrix::gtk {

namespace {

struct ViewPolicy {
  std::string origin;  // "http://127.0.0.1:PORT/": the only place the main frame may go
  bool automation;
};

// Links that would leave the page open with the default handler instead (when the page may open them);
// nothing else navigates away, in particular no dropped or linked local file.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* policy = static_cast<const ViewPolicy*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (uri.rfind(policy->origin, 0) == 0 || uri == "about:blank") return FALSE;
    if (policy->automation && uri.rfind("file:", 0) != 0) return FALSE;  // the driver may go where it likes
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && page_may_open(uri))
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  return TRUE;
}

WebKitWebView* automated_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return automated_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Plenatrix");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(app_version()).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

// Gives the window's native surface the background colour `paint_background` stored on it.
void set_native_background(GtkWidget* window, gpointer) {
  auto* colour = static_cast<GdkRGBA*>(g_object_get_data(G_OBJECT(window), "plenatrix-background-colour"));
  GdkWindow* surface = gtk_widget_get_window(window);
  if (colour == nullptr || surface == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(surface, colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The open list of a page's drop-down is WebKitGTK's own popup, drawn in the toolkit's theme: its chosen or
// pointed-at entry gets a darker blue than Adwaita's (white on #3584e4 is 3.8:1), so that it keeps 4.5:1.
void style_option_lists() {
  static GtkCssProvider* provider = nullptr;
  if (provider != nullptr) return;
  provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  "treeview.view:selected, treeview.view:selected:focus, "
                                  "treeview.view:selected:backdrop, menu menuitem:hover { "
                                  "background-color: #1a5fb4; color: #ffffff; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void paint_background(GtkWindow* window, const GdkRGBA& colour) {
  GdkRGBA opaque = colour;
  opaque.alpha = 1.0;  // the window has no alpha channel: a translucent colour would show garbage
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "plenatrix-background"));
  if (provider == nullptr) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "plenatrix-background", provider, g_object_unref);
  }
  gchar* css_colour = gdk_rgba_to_string(&opaque);
  std::string css = std::string("window { background-color: ") + css_colour + "; }";
  g_free(css_colour);
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  // The X server fills what GTK has not drawn yet (the moment after the window appears) with the
  // window's own background: give it the same colour.
  auto* colour_copy = gdk_rgba_copy(&opaque);
  g_object_set_data_full(G_OBJECT(window), "plenatrix-background-colour", colour_copy,
                         reinterpret_cast<GDestroyNotify>(gdk_rgba_free));
  set_native_background(GTK_WIDGET(window), nullptr);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && WEBKIT_IS_WEB_VIEW(child))
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(child), &opaque);
}

MainWindow create_main_window(const std::string& entry_url, bool automation, EventHub& events) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), "Plenatrix");
  gtk_window_set_default_size(GTK_WINDOW(window), 475, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect_after(window, "realize", G_CALLBACK(set_native_background), nullptr);
  style_option_lists();

  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    // Allowed before any view exists; only then does the context accept a driver's session.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  if (automation) automated_view = view;
  auto* policy = new ViewPolicy{url::origin_of(entry_url) + "/", automation};  // lives as long as the view
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
  route_file_drops(GTK_WIDGET(view), events);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  GdkRGBA background{};
  gdk_rgba_parse(&background, kStartBackground);
  paint_background(GTK_WINDOW(window), background);
  webkit_web_view_load_uri(view, entry_url.c_str());
  return MainWindow{GTK_WINDOW(window), view};
}

}  // namespace plenatrix::gtk
