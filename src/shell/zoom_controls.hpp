#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bq {

// Ctrl+plus, Ctrl+minus and Ctrl+0 on the window, and Ctrl with the mouse
// wheel over the web view, zoom the page between 50% and 300%. The keys are
// taken before the page sees them, so no page can keep the person from
// zooming.
void install_zoom_controls(GtkWindow* window, WebKitWebView* view);

}  // namespace bq
