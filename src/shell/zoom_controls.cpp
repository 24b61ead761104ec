/*
 * Turns Ctrl key presses and Ctrl wheel turns into zoom steps on a web view. Both handlers end in
 * one helper that reads the view's current level and asks next_zoom_level for the one to set, so
 * no level is stored here. The only state kept between events is the unspent part of a smooth
 * scroll, which belongs to the scroll handler.
 */
#include "shell/zoom_controls.hpp"

#include <cmath>
#include <optional>

#include "app/zoom.hpp"

namespace bq {
namespace {

std::optional<ZoomStep> zoom_step_for_key(const GdkEventKey& event) {
  // Shift is allowed: on many layouts "+" is Shift with "=".
  const auto modifiers = event.state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK;
  // An exact match, so Ctrl+Alt+plus is not taken. The default mask has already dropped Caps Lock
  // and Num Lock.
  if (modifiers != GDK_CONTROL_MASK) return std::nullopt;
  switch (event.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomStep::in;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return ZoomStep::out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return ZoomStep::reset;
    default:
      return std::nullopt;
  }
}

void step_zoom(WebKitWebView* view, ZoomStep step) {
  webkit_web_view_set_zoom_level(view, next_zoom_level(webkit_web_view_get_zoom_level(view), step));
}

gboolean on_key_press_cb(GtkWidget*, GdkEventKey* event, gpointer view) {
  const auto step = zoom_step_for_key(*event);
  if (!step) return FALSE;
  step_zoom(WEBKIT_WEB_VIEW(view), *step);
  return TRUE;
}

// A touchpad scrolls in fractions of a wheel notch; they add up to one step.
struct WheelZoom {
  double pending = 0;
};

gboolean on_scroll_cb(GtkWidget* widget, GdkEventScroll* event, gpointer user_data) {
  // Shift is not masked out here as it is for the keys, so Ctrl+Shift with the wheel is left to
  // the page.
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  auto& wheel = *static_cast<WheelZoom*>(user_data);
  auto* view = WEBKIT_WEB_VIEW(widget);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      step_zoom(view, ZoomStep::in);
      break;
    case GDK_SCROLL_DOWN:
      step_zoom(view, ZoomStep::out);
      break;
    case GDK_SCROLL_SMOOTH:
      wheel.pending += event->delta_y;
      // Negative means up. With -2.5 pending this zooms in twice and keeps -0.5 for the next
      // event.
      while (std::abs(wheel.pending) >= 1.0) {
        const bool up = wheel.pending < 0;
        step_zoom(view, up ? ZoomStep::in : ZoomStep::out);
        wheel.pending += up ? 1.0 : -1.0;
      }
      break;
    default:
      break;
  }
  // Ctrl with the wheel never scrolls the page.
  return TRUE;
}

}  // namespace

void install_zoom_controls(GtkWindow* window, WebKitWebView* view) {
  // GLib drops this handler when the view is finalized, so the callback is not run with a dead
  // view.
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_key_press_cb), view,
                          GConnectFlags(0));
  // The lambda is the closure's destroy notify: it frees the counter once the handler is gone.
  g_signal_connect_data(
      view, "scroll-event", G_CALLBACK(on_scroll_cb), new WheelZoom(),
      [](gpointer wheel, GClosure*) { delete static_cast<WheelZoom*>(wheel); }, GConnectFlags(0));
}

}  // namespace bq
