#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bq {

// The one way a value is written for the page: compact JSON (no spaces),
// UTF-8 kept as it is rather than \u-escaped, and any invalid UTF-8 in a
// string replaced by U+FFFD instead of throwing. Every value placed into
// JavaScript goes through here; since JSON is a subset of JavaScript
// expressions, the text is a safe literal.
std::string json_text(const nlohmann::ordered_json& value);

// A JavaScript string literal (double-quoted) holding `text`.
std::string js_string_literal(std::string_view text);

}  // namespace bq
