#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/bridge_settings.hpp"
#include "bridge/decision.hpp"
#include "bridge/file_scope.hpp"

namespace bq {

// A request to a built-in service: `module` is the message's "__hostModule",
// `args` its argument object, whose `message` member holds the operation's
// `cmd` and fields (the request formats are described in bridge.js).
// Operations that are off, and unknown ones, are rejected as not enabled.
Decision decide_service(std::string_view module, const nlohmann::ordered_json& args, ReplyIds reply,
                        const BridgeSettings& settings, const FileScope& scope);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace bq
