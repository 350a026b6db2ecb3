// Notices over GDBus: Notify with the default action, ActionInvoked and NotificationClosed followed for
// the notices sent here; the main window's activity from its focus, visibility and minimised state.
#include "platform/gtk/notifications.h"

#include <gio/gio.h>

#include <map>

#include "core/diagnostics.h"
#include "platform/gtk/main_thread.h"

namespace plenatrix::gtk {

namespace {

// Sends desktop notices over the session bus, reveals a notice's file when its default action is
// invoked, and keeps a flag telling whether the window is in front. A notice is queued for the
// main thread, where send_on_main connects on first use and calls Notify. The reply brings the id
// under which on_notified stores the file; on_action looks that id up and on_closed drops it. Bus
// callbacks hold weak references, so the shared State can end while calls are outstanding. The
// window part is separate: its signal handlers recompute one shared atomic.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kAppId = "com.brindlewick.plenatrix";  // the launcher entry and the icon name

}  // namespace

// Touched on the main thread only.
struct NotificationSender::State {
  std::function<void(const std::filesystem::path&)> reveal;
  GDBusConnection* bus = nullptr;
  guint action_signal = 0;
  guint closed_signal = 0;
  std::map<guint32, std::filesystem::path> shown;  // notice id -> the file its default action reveals
  std::atomic<bool> closed = false;                // set by any thread once the sender is gone

  ~State() {
    if (bus == nullptr) return;
    // Unsubscribing also releases each handler's weak pointer through forget_weak. It precedes the
    // unref because the session connection is shared within the process and may outlive this
    // State.
    g_dbus_connection_signal_unsubscribe(bus, action_signal);
    g_dbus_connection_signal_unsubscribe(bus, closed_signal);
    g_object_unref(bus);
  }
};

namespace {

using State = NotificationSender::State;

// The state a bus callback was given, while its sender still exists.
std::shared_ptr<State> state_of(gpointer data) { return static_cast<std::weak_ptr<State>*>(data)->lock(); }

void forget_weak(gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }

void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto state = state_of(data);
  // The service's signals may concern other programs' notices, so an id missing from `shown` is
  // normal. The type is checked first because g_variant_get requires a matching format.
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  // `&s` borrows the text from `parameters`, so `action` is not freed.
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto it = state->shown.find(id);
  if (it != state->shown.end() && g_strcmp0(action, "default") == 0 && !state->closed) state->reveal(it->second);
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto state = state_of(data);
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  state->shown.erase(id);
}

// The session bus with the service's two signals followed; false when there is no session bus.
bool connect(const std::shared_ptr<State>& state) {
  // A failed attempt leaves `bus` null, so the next notice tries again; once it is set, the
  // signals are not subscribed twice.
  if (state->bus != nullptr) return true;
  GError* error = nullptr;
  state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state->bus == nullptr) {
    diagnostic(std::string("No session bus for desktop notices: ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
    return false;
  }
  // Each subscription frees its own weak pointer, so the two cannot share one. A shared_ptr here
  // would let the subscription keep State alive, and ~State, which unsubscribes, would never run.
  state->action_signal = g_dbus_connection_signal_subscribe(state->bus, kService, kService, "ActionInvoked", kObject,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action,
                                                            new std::weak_ptr<State>(state), forget_weak);
  state->closed_signal = g_dbus_connection_signal_subscribe(state->bus, kService, kService, "NotificationClosed",
                                                            kObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed,
                                                            new std::weak_ptr<State>(state), forget_weak);
  return true;
}

// Carries the file from the Notify call to its reply, since the id is not known earlier.
struct PendingNotice {
  std::weak_ptr<State> state;
  std::optional<std::filesystem::path> reveal;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotice> pending(static_cast<PendingNotice*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);  // no notification service: nobody to tell
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  auto state = pending->state.lock();
  // If the reply is 7, `shown[7]` holds the file. A notice without a file is not stored, so
  // on_action ignores its id.
  if (state && pending->reveal) state->shown[id] = *pending->reveal;
}

void send_on_main(const std::shared_ptr<State>& state, const DesktopNotice& notice) {
  if (!connect(state)) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are a flat list of key and label pairs: two strings with a file, an empty array
  // without one.
  if (notice.reveal) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", notice.action_label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
  // 0 asks for a new notice instead of replacing one, and -1 leaves the display time to the
  // service. g_variant_new consumes both builders and the call takes over the floating `args`, so
  // nothing is freed here.
  GVariant* args = g_variant_new("(susssasa{sv}i)", "Plenatrix", 0u, kAppId, notice.title.c_str(), notice.body.c_str(),
                                 &actions, &hints, -1);
  g_dbus_connection_call(state->bus, kService, kObject, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, new PendingNotice{state, notice.reveal});
}

void update_activity(GtkWidget* widget, std::atomic<bool>& active) {
  GdkWindow* surface = gtk_widget_get_window(widget);
  // Before the window is realized it has no surface and counts as not minimised; visibility and
  // focus then decide.
  bool minimised = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  active = gtk_widget_get_visible(widget) && gtk_window_is_active(GTK_WINDOW(widget)) && !minimised;
}

using Activity = std::shared_ptr<std::atomic<bool>>;

void on_window_property(GObject* window, GParamSpec*, gpointer data) {
  update_activity(GTK_WIDGET(window), **static_cast<Activity*>(data));
}

gboolean on_window_state(GtkWidget* window, GdkEvent*, gpointer data) {
  update_activity(window, **static_cast<Activity*>(data));
  // FALSE lets the event's other handlers run.
  return FALSE;
}

void forget_activity(gpointer data, GClosure*) { delete static_cast<Activity*>(data); }

}  // namespace

NotificationSender::NotificationSender(std::function<void(const std::filesystem::path&)> reveal)
    : state_(std::make_shared<State>()) {
  state_->reveal = std::move(reveal);
}

// The state goes on the main thread, where its bus callbacks run; until then it reveals nothing more.
NotificationSender::~NotificationSender() {
  // Set before the state is posted, so that an action handled while the post is still queued skips
  // `reveal`.
  state_->closed = true;
  // Notices queued earlier hold their own reference and go first, as idle work of equal priority
  // runs in order.
  post_to_main([state = std::move(state_)] {});
}

void NotificationSender::send(const DesktopNotice& notice) {
  post_to_main([state = state_, notice] { send_on_main(state, notice); });
}

void follow_window_activity(GtkWindow* window, std::shared_ptr<std::atomic<bool>> active) {
  // Each handler owns a heap copy of the shared pointer, released by forget_activity when the
  // handler goes, so the flag lasts as long as a handler can write it.
  g_signal_connect_data(window, "notify::is-active", G_CALLBACK(on_window_property), new Activity(active),
                        forget_activity, GConnectFlags(0));
  g_signal_connect_data(window, "notify::visible", G_CALLBACK(on_window_property), new Activity(active),
                        forget_activity, GConnectFlags(0));
  // Minimising shows in the surface state, which neither property above reports.
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state), new Activity(active),
                        forget_activity, GConnectFlags(0));
  // The signals report changes only, so the starting value is computed here.
  update_activity(GTK_WIDGET(window), *active);
}

}  // namespace plenatrix::gtk
