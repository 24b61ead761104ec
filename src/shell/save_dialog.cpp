/*
 * Runs native save-file dialogs asynchronously and hands each result to a callback. Showing one
 * builds a record holding the callback and the dialog, fills in the suggested path and filters,
 * stores the record in the owner's list and returns at once. The response signal later carries
 * that record's address back, which is used to take the record off the list before its callback
 * runs.
 */
#include "shell/save_dialog.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "shell/gobject_ptr.hpp"

namespace bq {

struct SaveDialogs::Open {
  SaveDialogs* owner;
  SaveDialogDone done;
  GObjectPtr<GtkFileChooserNative> dialog;
  gulong response_handler = 0;

  ~Open() {
    if (!dialog) return;
    // Disconnected first, so that destroying the dialog cannot call back with a record that is
    // already going away.
    if (response_handler) g_signal_handler_disconnect(dialog.get(), response_handler);
    // Hides it when it is still shown and lets go of its parent.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
  }
};

namespace {

// For a missing "/tmp/out/a.pdf" the folder becomes "/tmp/out" and the name "a.pdf"; a bare
// "a.pdf" sets only the name, and an existing directory sets only the folder.
void set_default_path(GtkFileChooser* chooser, const std::filesystem::path& path) {
  // The page chooses this path: a name too long or a missing directory is
  // no directory, never an exception.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path()) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

void add_filter(GtkFileChooser* chooser, const FileFilter& f) {
  GObjectPtr<GtkFileFilter> filter = ref_sink(gtk_file_filter_new());
  gtk_file_filter_set_name(filter.get(), f.name.c_str());
  for (const std::string& extension : f.extensions) {
    // Extensions come without their dot: "pdf" gives "*.pdf".
    gtk_file_filter_add_pattern(filter.get(), ("*." + extension).c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter.get());
}

}  // namespace

// Defined here, where Open is complete, because the list's unique_ptr members must be able to
// delete it.
SaveDialogs::SaveDialogs() = default;
SaveDialogs::~SaveDialogs() = default;

void SaveDialogs::show(GtkWindow* parent, const SaveDialogRequest& request, SaveDialogDone done) {
  std::unique_ptr<Open> open(new Open{
      .owner = this,
      .done = std::move(done),
      .dialog = adopt(
          gtk_file_chooser_native_new(request.title ? request.title->c_str() : "Guardar", parent,
                                      GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr)),
  });
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (request.default_path) set_default_path(chooser, *request.default_path);
  for (const FileFilter& filter : request.filters) add_filter(chooser, filter);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(open->dialog.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  // The signal keeps this address; it stays valid because the list holds pointers, so the record
  // itself never moves.
  Open& record = *open_.emplace_back(std::move(open));
  record.response_handler =
      g_signal_connect(dialog, "response", G_CALLBACK(on_response_cb), &record);
  gtk_native_dialog_show(dialog);
}

// Moves ownership to the caller before erasing the entry, so the record outlives its place in the
// list; null when it isn't listed.
std::unique_ptr<SaveDialogs::Open> SaveDialogs::take(const Open* open) {
  auto found = std::find_if(open_.begin(), open_.end(),
                            [open](const std::unique_ptr<Open>& o) { return o.get() == open; });
  if (found == open_.end()) return nullptr;
  std::unique_ptr<Open> taken = std::move(*found);
  open_.erase(found);
  return taken;
}

void SaveDialogs::on_response_cb(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  const auto* record = static_cast<const Open*>(user_data);
  // Closed and released once it has answered, as in GTK's own example.
  std::unique_ptr<Open> answered = record->owner->take(record);
  if (!answered) return;
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (filename) chosen = std::filesystem::path(filename);
  }
  // The record, and with it the dialog, is destroyed only after the callback returns.
  answered->done(std::move(chosen));
}

}  // namespace bq
