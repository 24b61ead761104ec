#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bq {

// The two one-shot callbacks a call registered on the page's window, as
// window["_" + id].
struct ReplyIds {
  std::uint64_t callback;  // fulfils the call's promise
  std::uint64_t error;     // rejects it
};

// Above this many bytes an object or array reply is handed to JSON.parse as
// a string, which JavaScript engines read faster than a literal.
inline constexpr std::size_t kJsonParseThreshold = 10240;
// The longest string literal the script may hold (2^30 - 3 characters).
inline constexpr std::size_t kMaxStringLiteral = (std::size_t{1} << 30) - 3;

// The JavaScript expression for a value's JSON text: the text itself, or
// JSON.parse('...') for long objects and arrays (and any that hold a
// "__proto__" key), with backslashes and single quotes escaped, unless that
// escaped form would exceed `max_literal`.
std::string reply_literal(std::string_view json, std::size_t max_literal = kMaxStringLiteral);

// The script that calls window["_<id>"] with the value when the page still
// has that callback, and otherwise leaves a console warning naming the id.
std::string reply_script(std::uint64_t id, const nlohmann::ordered_json& value);

inline std::string resolve_script(ReplyIds ids, const nlohmann::ordered_json& value) {
  return reply_script(ids.callback, value);
}
inline std::string reject_script(ReplyIds ids, std::string_view message) {
  return reply_script(ids.error, nlohmann::ordered_json(std::string(message)));
}

}  // namespace bq
