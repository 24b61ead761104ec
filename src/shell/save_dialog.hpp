#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "bridge/decision.hpp"

namespace bq {

using SaveDialogDone = std::function<void(std::optional<std::filesystem::path>)>;

// The desktop's save-file dialogs open over the window. GTK keeps no
// reference to a native dialog: each one is owned here from the moment it is
// made until it answers, and dialogs still open when their owner goes are
// closed unanswered.
class SaveDialogs {
 public:
  SaveDialogs();
  SaveDialogs(const SaveDialogs&) = delete;
  SaveDialogs& operator=(const SaveDialogs&) = delete;
  ~SaveDialogs();

  // Shows a dialog without blocking the main loop; `done` receives the
  // chosen path, or nothing when cancelled.
  void show(GtkWindow* parent, const SaveDialogRequest& request, SaveDialogDone done);

 private:
  struct Open;
  static void on_response_cb(GtkNativeDialog* dialog, gint response, gpointer user_data);
  std::unique_ptr<Open> take(const Open* open);

  std::list<std::unique_ptr<Open>> open_;
};

}  // namespace bq
