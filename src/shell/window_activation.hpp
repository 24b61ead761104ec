#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bq {

// Tells assistive technology once more that the window is active, when the
// first page is committed. GTK announces the activation as the window takes
// the focus; when that happens before its accessibility bridge has finished
// starting, the announcement is lost, and a screen reader that never learns
// of the active window reads the page's first focus without its heading.
// A screen reader ignores a repeated activation of the window it knows.
void repeat_activation_when_committed(GtkWindow* window, WebKitWebView* view);

}  // namespace bq
