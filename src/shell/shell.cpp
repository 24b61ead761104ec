#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "app/placement.hpp"
#include "common/exit_status.hpp"
#include "common/output.hpp"
#include "shell/bridge_host.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/paste_keys.hpp"
#include "shell/web_view.hpp"
#include "shell/window_activation.hpp"
#include "shell/zoom_controls.hpp"

namespace bq {
namespace {

struct ShellState {
  const AppContext* context;
  BridgeHost* bridge;
  std::function<void()> after_first_load;
  GObjectPtr<WebKitWebContext> web_context;
  int exit_status = 0;
};

void fail(ShellState& state, GApplication* app, const std::string& description) {
  write_line(Stream::err, "error while running application: " + description);
  state.exit_status = kFatalStatus;
  g_application_quit(app);
}

GtkWidget* create_window(GtkApplication* app, const AppContext& context) {
  const WindowSettings& s = context.window;
  GtkWidget* window = gtk_application_window_new(app);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, std::string(s.title).c_str());
  gtk_window_set_default_size(w, static_cast<int>(std::lround(s.width)),
                              static_cast<int>(std::lround(s.height)));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(std::lround(s.min_width));
  hints.min_height = static_cast<int>(std::lround(s.min_height));
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, s.resizable);
  gtk_window_set_deletable(w, s.closable);
  gtk_window_set_decorated(w, s.decorations);
  gtk_window_set_accept_focus(w, s.focus);
  gtk_window_set_keep_above(w, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, s.skip_taskbar);

  GObjectPtr<GdkPixbuf> icon = adopt(gdk_pixbuf_new_from_data(
      context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon_size, context.icon_size,
      context.icon_size * 4, nullptr, nullptr));
  gtk_window_set_icon(w, icon.get());

  if (s.maximized) gtk_window_maximize(w);
  // Fullscreen is requested before the first show, so the window never
  // appears at its normal size first.
  if (s.fullscreen) gtk_window_fullscreen(w);
  if (s.visible) gtk_widget_show(window);
  return window;
}

void centre_window(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk_window);
  if (!monitor) return;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  Point position = centred_position({geometry.x, geometry.y, geometry.width, geometry.height},
                                    scale, frame.width * scale, frame.height * scale);
  gtk_window_move(window, position.x / scale, position.y / scale);
}

// The program's work after the first load (the round of kept reports) starts
// once the form is on the screen, so it never competes with the first paint.
void on_first_load_finished_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load_finished_cb),
                                       user_data);
  const auto& state = *static_cast<const ShellState*>(user_data);
  if (state.after_first_load) state.after_first_load();
}

void on_activate_cb(GtkApplication* app, gpointer user_data) {
  auto& state = *static_cast<ShellState*>(user_data);
  const AppContext& context = *state.context;

  if (const auto& dir = context.webview.data_directory) {
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) {
      fail(state, G_APPLICATION(app),
           "cannot create the data directory " + dir->string() + ": " + error.message());
      return;
    }
  }
  state.web_context = create_web_context(context);

  // GTK owns the window (its list of toplevels) until it is destroyed.
  GtkWidget* window = create_window(app, context);
  if (context.window.centred) centre_window(GTK_WINDOW(window));
  GObjectPtr<WebKitWebView> view =
      create_web_view(context, state.web_context.get(), GTK_WINDOW(window), *state.bridge);
  // From here the window holds the view.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view.get()));
  install_zoom_controls(GTK_WINDOW(window), view.get());
  install_paste_keys(GTK_WINDOW(window), view.get());
  gtk_widget_show(GTK_WIDGET(view.get()));
  gtk_widget_grab_focus(GTK_WIDGET(view.get()));
  g_signal_connect(view.get(), "load-changed", G_CALLBACK(on_first_load_finished_cb), &state);
  repeat_activation_when_committed(GTK_WINDOW(window), view.get());
  webkit_web_view_load_uri(view.get(), start_page_url(context.window.start_page).c_str());
}

}  // namespace

int run_shell(const AppContext& context, ProgramWork work) {
  // Outlives the application and its window, whose signals point at it.
  BridgeHost bridge = make_bridge_host(context, std::move(work.run_command));
  // Works around WebKitGTK (2.42 and later, 2.50 included) setting up its
  // DMA-BUF renderer before the first paint even for a web view that never
  // composites on the GPU: about 4% of the start-up here. Set before WebKit
  // starts; its processes inherit it. It can go once the start-up benchmark
  // (bench/startup_bench.py) shows no gain from it on the WebKitGTK shipped.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  ShellState state{.context = &context,
                   .bridge = &bridge,
                   .after_first_load = std::move(work.after_first_load),
                   .web_context = nullptr};
  // No identifier and no flags: every copy of the program is independent.
  GObjectPtr<GtkApplication> app = adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate_cb), &state);
  // GTK gets no arguments: it would refuse "--dry-run" as an unknown option.
  int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  return state.exit_status ? state.exit_status : status;
}

}  // namespace bq
