#pragma once

#include <optional>
#include <string_view>

#include "bridge/bridge_settings.hpp"
#include "bridge/decision.hpp"
#include "bridge/file_scope.hpp"

namespace bq {

// Judges one posted message: parse, invoke key, page-load announcement,
// origin of the window's current document (`window_url`), then the route:
// a built-in service, the plug-in route, or the application's commands.
// Never throws.
Decision handle_message(std::string_view text, std::string_view window_url,
                        const BridgeSettings& settings, const FileScope& scope);

// What becomes of a request that failed with an exception: a rejection of
// the call (a plain string with the reason), or a line on standard error
// when the call cannot be answered.
Decision request_failed(std::optional<ReplyIds> reply, std::string_view reason);

// The plug-in name in a "plugin:" command: every "plugin:" removed, cut at
// the first "|".
std::string plugin_name(std::string_view command);

}  // namespace bq
