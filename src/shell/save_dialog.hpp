#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "bridge/decision.hpp"

namespace bq {

using SaveDialogDone = std::function<void(std::optional<std::filesystem::path>)>;

// Shows the desktop's save-file dialog over the window, without blocking the
// main loop; `done` receives the chosen path, or nothing when cancelled.
void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, SaveDialogDone done);

}  // namespace bq
