#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace bq {

// The text forms of a JSON value. They differ only in what they do with a
// string that is not valid UTF-8: the page's forms replace it, the report's
// refuse it. All keep object members in order, escape only '"', '\\' and the
// characters below U+0020 (\b \t \n \f \r, the rest as lower-case \u00xx)
// and write "/" and every non-ASCII character as itself.

// For the page, which must always get an answer: compact (no spaces), each
// invalid UTF-8 sequence replaced by U+FFFD. Every value placed into
// JavaScript goes through here; since JSON is a subset of JavaScript
// expressions, the text is a safe literal.
std::string json_text_replacing_invalid_utf8(const nlohmann::ordered_json& value);

// A JavaScript string literal (double-quoted) holding `text`, invalid UTF-8
// replaced as above.
std::string js_string_literal(std::string_view text);

// For the report, which is sent as the page wrote it or not at all: nullopt
// when the value holds a string that is not valid UTF-8.

// No white space between tokens: the request body and the dry-run preview.
std::optional<std::string> to_compact_json(const nlohmann::ordered_json& value);

// One member or element per line, two spaces per level, ": " after keys,
// "{}" and "[]" for empty containers: the payload log line.
std::optional<std::string> to_pretty_json(const nlohmann::ordered_json& value);

}  // namespace bq
