#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/decision.hpp"

namespace bq {

// The application's commands (app/commands.hpp): a known name whose call
// carries every required argument becomes its work for the program; a
// missing argument or any other name is rejected with a plain string.
Decision dispatch_command(std::string_view command, nlohmann::ordered_json args, ReplyIds reply);

}  // namespace bq
