#include "shell/save_dialog.hpp"

#include <memory>
#include <string>
#include <system_error>

#include "shell/gobject_ptr.hpp"

namespace bq {
namespace {

// GTK keeps no reference to a native dialog: the open dialog owns itself
// through this record until it answers (as GTK's documentation advises).
struct OpenDialog {
  GObjectPtr<GtkFileChooserNative> dialog;
  SaveDialogDone done;
};

void on_response_cb(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(user_data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (filename) chosen = std::filesystem::path(filename);
  }
  open->done(std::move(chosen));
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, SaveDialogDone done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title ? request.title->c_str() : "Guardar", parent,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (request.default_path) {
    std::filesystem::path path(*request.default_path);
    // The page chooses this path: a name too long or a missing directory is
    // no directory, never an exception.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* open = new OpenDialog{adopt(dialog), std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response_cb), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace bq
