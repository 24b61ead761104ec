// The reference for the start-up and memory benchmarks: what an embedder gets
// without care. One fullscreen GTK 3 window with a WebKit2GTK web view at
// WebKit's default settings, showing the URL given as the last argument.
// With --no-gpu-compositing the one setting changed is the hardware
// acceleration policy (never), for comparison only.
//
//   bare_webview [--no-gpu-compositing] file:///path/to/page/index.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  const gboolean no_compositing = argc == 3 && g_str_equal(argv[1], "--no-gpu-compositing");
  if (argc != 2 && !no_compositing) {
    g_printerr("usage: %s [--no-gpu-compositing] URL\n", argv[0]);
    return 2;
  }
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  gtk_window_fullscreen(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  if (no_compositing) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
