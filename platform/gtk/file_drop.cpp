// Native drag-and-drop of files on the web view. Drags that offer text/uri-list are handled here instead
// of by WebKit (which would navigate to a dropped file): the URI list is fetched on the first motion,
// its file: entries become local paths, and every stage goes to the page as a "drag-drop" event.
#include "platform/gtk/file_drop.h"

#include <string>
#include <vector>

#include "core/event_hub.h"
#include "platform/gtk/gtk_shell.h"

namespace plenatrix::gtk {

namespace {

struct DropState {
  EventHub* events = nullptr;
  GdkDragContext* context = nullptr;  // the drag in progress, not referenced: only compared
  std::vector<std::string> paths;
  bool entered = false;
  bool dropping = false;
  bool leave_pending = false;  // a drag-leave waits for the idle check; a later motion cancels it
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

void emit(DropState* state, const char* kind) {
  state->events->emit("drag-drop", {{"kind", kind}, {"paths", state->paths}});
}

void reset(DropState* state) {
  state->context = nullptr;
  state->paths.clear();
  state->entered = false;
  state->dropping = false;
  state->leave_pending = false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_uri_list(context)) return FALSE;  // WebKit handles text and other drags itself
  state->leave_pending = false;
  if (state->context != context) {
    reset(state);
    state->context = context;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (state->entered) {
    emit(state, "over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (context != state->context) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  state->paths =
      paths_of_uri_list(bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : "");
  if (state->dropping) {
    emit(state, "drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset(state);
  } else if (!state->entered) {
    state->entered = true;
    emit(state, "enter");
  }
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_uri_list(context)) return FALSE;
  state->context = context;
  state->dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

// GTK sends drag-leave right before drag-drop too, so the leave is decided once the event is handled.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (context != state->context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  state->leave_pending = true;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* state = static_cast<DropState*>(data);
        if (state->context != nullptr && state->leave_pending && !state->dropping) {
          if (state->entered) emit(state, "leave");
          reset(state);
        }
        return G_SOURCE_REMOVE;
      },
      state);
}

}  // namespace

void route_file_drops(GtkWidget* view, EventHub& events) {
  auto* state = new DropState{};  // lives as long as the view, which lives as long as the process
  state->events = &events;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
}

}  // namespace plenatrix::gtk
