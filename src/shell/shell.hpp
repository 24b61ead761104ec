#pragma once

// The shell's entry for `main`: plain C++, no GTK or WebKit type. Everything
// else of the shell is its own.

#include "app/app_context.hpp"

namespace bq {

// Prepares the page bridge, starts the windowing system, opens the window
// with its webview on the start page and runs the event loop. `dry_run`
// ("--dry-run" on the command line) goes to the report command and the
// delivery of kept reports. Returns the process's exit status: 0 when the
// window was closed, kFatalStatus when the window could not be prepared.
// Throws std::runtime_error when the bridge cannot be prepared (no invoke
// key, an unusable file scope).
int run_shell(const AppContext& context, bool dry_run);

}  // namespace bq
