// Files dragged onto the web view: reported to the page as "drag-drop" events with their paths
// ({"kind": "enter" | "over" | "drop" | "leave", "paths": [...]}); the view never navigates to them.
#pragma once

#include <gtk/gtk.h>

namespace plenatrix {
class EventHub;
}

namespace plenatrix::gtk {

// Takes over drags that carry a URI list on `view`. Main thread.
void route_file_drops(GtkWidget* view, EventHub& events);

}  // namespace plenatrix::gtk
