#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/decision.hpp"
#include "bridge/file_scope.hpp"

namespace bq {

// Runs a task of the background pool and returns the reply script for the
// main thread to evaluate. `search_path` is where the openers are looked for
// (program_search_path() in the program). Touches no shared state, so any
// number may run at once. Never throws: a failure is the call's rejection.
std::string run_background_task(const BackgroundTask& task, std::string_view search_path);

// After the save dialog: admits the chosen path to the file scope (main
// thread) and returns the reply script: the path, or null when cancelled.
std::string save_dialog_reply_script(ReplyIds reply,
                                     const std::optional<std::filesystem::path>& chosen,
                                     FileScope& scope);

}  // namespace bq
