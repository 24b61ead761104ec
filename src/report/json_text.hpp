#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace bq {

// The two text forms of a JSON value. Both keep object members in order,
// escape only '"', '\\' and the characters below U+0020 (\b \t \n \f \r, the
// rest as lower-case \u00xx) and write "/" and every non-ASCII character as
// itself. They return nullopt when the value holds a string that is not
// valid UTF-8.

// No white space between tokens: the request body and the dry-run preview.
std::optional<std::string> to_compact_json(const nlohmann::ordered_json& value);

// One member or element per line, two spaces per level, ": " after keys,
// "{}" and "[]" for empty containers: the payload log line.
std::optional<std::string> to_pretty_json(const nlohmann::ordered_json& value);

}  // namespace bq
