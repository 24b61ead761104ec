#pragma once

#include <webkit2/webkit2.h>

#include "app/app_context.hpp"
#include "shell/bridge_host.hpp"
#include "shell/gobject_ptr.hpp"

namespace bq {

// The web context for the window: WebKit's storage confined to the data
// directory, the internal scheme registered, automation allowed only in the
// automation build.
GObjectPtr<WebKitWebContext> create_web_context(const AppContext& context);

// A webview for the window with the page bridge installed, not yet loading
// anything. The window takes a reference of its own when the view is added.
GObjectPtr<WebKitWebView> create_web_view(const AppContext& context, WebKitWebContext* web_context,
                                          GtkWindow* window, BridgeHost& bridge);

}  // namespace bq
