// Stand-ins for the desktop's services on the tests' private session bus (a file manager, a notification
// service, a tray host) and running the GTK main loop here until a condition holds.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace plenatrix::testing {

// Runs the GTK main loop here until `condition` holds (or the deadline passes).
template <class F>
bool pump_until(F condition, double seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before any event is dispatched and once more at the return, so it has
  // to tolerate repeated calls.
  while (!condition() && std::chrono::steady_clock::now() < end) {
    // FALSE makes each iteration non-blocking: whatever is ready is dispatched, then control
    // returns to the deadline check. A blocking iteration could sleep past the deadline when no
    // event arrives.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Records ShowItems calls as a file manager on the session bus would receive them.
struct FakeFileManager {
  // One entry per ShowItems call, in order of arrival. The handler runs from the main context that
  // pump_until iterates, so the test reads this without a lock, but sees new calls only after
  // pumping.
  std::vector<std::vector<std::string>> calls;
  guint owner = 0, object = 0;
  GDBusConnection* bus = nullptr;

  // Needs DBUS_SESSION_BUS_ADDRESS to be set already. The object is registered before the name is
  // requested, so a caller that finds the name also finds the object.
  FakeFileManager() {
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // This is the process-wide shared connection, which other code here may use too; the
    // destructor therefore drops its reference without closing it.
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          // Lambdas that capture nothing convert to the C callbacks GDBus expects, so the instance
          // travels as user data.
          auto* self = static_cast<FakeFileManager*>(data);
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          // The & borrows the string from the message, while "as" allocates an iterator that has
          // to be freed below.
          g_variant_get(parameters, "(as&s)", &iter, &startup);
          std::vector<std::string> uris;
          const gchar* uri = nullptr;
          while (g_variant_iter_next(iter, "&s", &uri)) uris.push_back(uri);
          g_variant_iter_free(iter);
          self->calls.push_back(uris);
          // A null value is the empty reply. It goes out after the call is recorded, so a caller
          // that has its answer can rely on the entry being there.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(info);
    bool named = false;
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &named, nullptr);
    // The callback that sets the flag is dispatched by the main loop, so waiting without pumping
    // would never see it.
    pump_until([&] { return named; });
  }
  ~FakeFileManager() {
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
  }
};

// A notification service as a desktop runs one: owns org.freedesktop.Notifications on a connection of its
// own, records every Notify call, answers it with a new id and can send ActionInvoked as a click would.
struct NotificationRecorder {
  struct Call {
    std::string app_name;
    std::string summary;
    std::string body;
    // Keys and labels alternate: {"default", "Show in folder"} is one action, not two.
    std::vector<std::string> actions;
    guint32 id = 0;
  };
  std::vector<Call> calls;
  // The first notice gets 40 and the second 41; the counter is not reset between calls.
  guint32 next_id = 40;
  guint owner = 0, object = 0;
  GDBusConnection* bus = nullptr;

  NotificationRecorder() {
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // A connection of its own keeps the service a separate bus client from code using the shared
    // connection. The message-bus flag performs the Hello handshake, without which the bus gives
    // no unique name and no well-known name could be owned.
    bus = g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<NotificationRecorder*>(data);
          const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
          guint32 replaces = 0;
          GVariantIter* actions = nullptr;
          GVariant* hints = nullptr;
          gint32 timeout = 0;
          // All eight arguments must be unpacked in signature order, even the unused ones. The &
          // strings are borrowed from the message, but the actions iterator and the hints variant
          // are owned here and released below.
          g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                        &timeout);
          Call call{app, summary, body, {}, self->next_id++};
          const gchar* action = nullptr;
          while (g_variant_iter_next(actions, "&s", &action)) call.actions.push_back(action);
          g_variant_iter_free(actions);
          g_variant_unref(hints);
          self->calls.push_back(call);
          // The reply carries the recorded id, so a test can pass calls[0].id to invoke_action and
          // name the notice the sender knows.
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
        },
        nullptr,
        nullptr,
        {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    bool named = false;
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &named, nullptr);
    pump_until([&] { return named; });
  }
  // The connection is private to this object, so it is closed here as well as released.
  ~NotificationRecorder() {
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  // What a click on the notice (or on one of its buttons) sends to every listener.
  void invoke_action(guint32 id, const char* action) {
    // A null destination broadcasts the signal. The id is not checked against the recorded calls,
    // which lets a test send one that was never handed out.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    // Flushing sends the signal out before returning. The receiver handles it later, so a test in
    // the same process still has to pump its loop.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
};

// A desktop that shows tray icons: a StatusNotifier watcher on the session bus with a host registered,
// as a tray host runs one. It answers on a thread of its own, so the test need not run a main loop.
struct TrayHost {
  std::thread thread;
  // The context and loop are created before the thread starts and released after it is joined, so
  // the thread can use both throughout its life.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Atomic because the tray thread sets it while the constructor polls it.
  std::atomic<bool> named{false};

  TrayHost() {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this] {
      // GDBus delivers calls and name callbacks to the context that is thread-default at
      // registration, so this has to come before the connection, object and name are set up.
      g_main_context_push_thread_default(context);
      static const char* xml =
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
          "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
          "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
          "<property name='ProtocolVersion' type='i' access='read'/>"
          "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
          "<signal name='StatusNotifierHostRegistered'/>"
          "</interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          g_getenv("DBUS_SESSION_BUS_ADDRESS"),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
             gpointer) -> GVariant* {
            // A true value here tells applications that a host is present to display their icons.
            if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
            // Covers RegisteredStatusNotifierItems, which stays an empty string array even after
            // an item has registered.
            return g_variant_new_strv(nullptr, 0);
          },
          nullptr,
          {}};
      guint object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                       nullptr, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      guint owner = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer d) { static_cast<TrayHost*>(d)->named = true; }, nullptr, this,
          nullptr);
      // Blocks until the destructor quits the loop. The clean-up below then runs on this same
      // thread, with its context still the default.
      g_main_loop_run(loop);
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_main_context_pop_thread_default(context);
    });
    // Plain sleeping is enough here, since the tray thread runs the loop that delivers the name
    // callback.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!named && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TrayHost() {
    // While the loop runs, its thread owns the context, so the callback is queued there and wakes
    // it. G_SOURCE_REMOVE makes it run once.
    g_main_context_invoke(
        context,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    // The thread still uses the context for its clean-up after the loop quits, so it must end
    // before the references below are dropped.
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

}  // namespace plenatrix::testing
