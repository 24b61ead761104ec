#include "shell/window_activation.hpp"

#include <atk/atk.h>

namespace bq {
namespace {

void on_load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed_cb),
                                       user_data);
  // The window holds the view, so it is alive while the view sends signals.
  auto* window = static_cast<GtkWindow*>(user_data);
  if (!gtk_window_is_active(window)) return;
  // Owned by the widget; no reference is taken.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window));
  if (accessible) g_signal_emit_by_name(accessible, "activate");
}

}  // namespace

void repeat_activation_when_committed(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), window);
}

}  // namespace bq
