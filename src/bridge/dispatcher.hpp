#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/decision.hpp"

namespace bq {

// The application's commands. It knows one, submit_form, with its one
// argument `data`; everything else is rejected with a plain string.
Decision dispatch_command(std::string_view command, nlohmann::ordered_json args, ReplyIds reply);

}  // namespace bq
