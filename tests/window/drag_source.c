/* Test helper: a small window whose button can be dragged onto another
 * window, offering the file URI given as the only argument. */
#include <gtk/gtk.h>

static void on_drag_data_get_cb(GtkWidget* widget, GdkDragContext* context,
                                GtkSelectionData* selection, guint info, guint time, gpointer uri) {
  gchar* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(selection, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* button = gtk_button_new_with_label("drag me");
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(button);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get_cb), argv[1]);
  gtk_container_add(GTK_CONTAINER(window), button);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
