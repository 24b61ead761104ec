#pragma once

#include "app/app_context.hpp"
#include "shell/bridge_host.hpp"

namespace bq {

// Starts the windowing system, opens the window with its webview and the
// page bridge on the start page and runs the event loop. Returns the
// process's exit status: 0 when the window was closed, 101 when the window
// could not be prepared.
int run_shell(const AppContext& context, BridgeHost& bridge);

}  // namespace bq
