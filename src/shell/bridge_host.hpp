#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "bridge/bridge_settings.hpp"
#include "bridge/file_scope.hpp"
#include "bridge/held_scripts.hpp"
#include "shell/save_dialog.hpp"

namespace bq {

// The native half of the page bridge for the one window: it receives the
// page's messages on the main thread, lets the core judge each one and
// carries out the decision. Outlives the window.
struct BridgeHost {
  BridgeSettings settings;
  FileScope scope;
  std::string search_path;
  std::string handler_name;
  std::string page_language;  // named to the page at document start
  // The program carries out the page's commands (shell.hpp's ProgramWork).
  std::function<void(CommandWork)> run_command;
  HeldScripts held;
  SaveDialogs save_dialogs;
  WebKitWebView* view = nullptr;  // owned by the window
};

// Fixes the bridge's settings and file scope at start-up. Throws
// std::runtime_error when the invoke key cannot be made or a facility limit
// cannot be built.
BridgeHost make_bridge_host(const AppContext& context,
                            std::function<void(CommandWork)> run_command);

// Installs the bridge scripts and the message handler on the content manager
// that the window's webview will use.
void install_bridge(BridgeHost& host, WebKitUserContentManager* content_manager);

// Starts delivering replies to the webview (held until its first load commits).
void attach_bridge(BridgeHost& host, WebKitWebView* view);

}  // namespace bq
