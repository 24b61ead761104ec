#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bq {

// Ctrl+V, Ctrl+Shift+V and Shift+Insert on the window paste without holding
// the page. Left to WebKit, the web process waits for the whole clipboard
// (about 20 s for 50 MiB under X11) before the page may cut it. Under X11 a
// worker thread reads at most the clipboard's first kPasteBytes on a
// connection of its own (x11_clipboard.hpp), the window and the page
// answering meanwhile; a newer paste key cancels a read still waiting. Under
// Wayland GTK reads the clipboard, whole, in the main loop. The text goes to
// the page as a paste event on the focused element; the page takes what
// fits, and when nothing stops the event the text is inserted as a paste
// would insert it.
void install_paste_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace bq
