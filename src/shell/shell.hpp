#pragma once

// The shell's entry for `main`: plain C++, no GTK or WebKit type. Everything
// else of the shell is its own.

#include <functional>

#include "app/app_context.hpp"
#include "app/commands.hpp"

namespace bq {

// What the window sets off and the program carries out: the shell holds no
// setting of the work itself.
struct ProgramWork {
  // A command the page called; on the main thread. May end the process.
  std::function<void(CommandWork)> run_command;
  // Once the start page has loaded for the first time.
  std::function<void()> after_first_load;
};

// Prepares the page bridge, starts the windowing system, opens the window
// with its webview on the start page and runs the event loop, handing
// `work` what it sets off. Returns the process's exit status: 0 when the
// window was closed, kFatalStatus when the window could not be prepared.
// Throws std::runtime_error when the bridge cannot be prepared (no invoke
// key, an unusable file scope).
int run_shell(const AppContext& context, ProgramWork work);

}  // namespace bq
