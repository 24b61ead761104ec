/*
 * Serialises JSON through the library's dump, where the error handler decides whether invalid
 * UTF-8 is replaced or makes the result nullopt.
 */
#include "common/json_text.hpp"

namespace bq {
namespace {

std::optional<std::string> dump_refusing_invalid_utf8(const nlohmann::ordered_json& value,
                                                      int indent) {
  try {
    // Strict handling throws on invalid UTF-8. An indent of -1 puts everything on one line.
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string json_text_replacing_invalid_utf8(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string js_string_literal(std::string_view text) {
  // Wrapping the text as a JSON string adds the quotes and escapes: a"b becomes "a\"b".
  return json_text_replacing_invalid_utf8(nlohmann::ordered_json(std::string(text)));
}

std::optional<std::string> to_compact_json(const nlohmann::ordered_json& value) {
  return dump_refusing_invalid_utf8(value, -1);
}

std::optional<std::string> to_pretty_json(const nlohmann::ordered_json& value) {
  return dump_refusing_invalid_utf8(value, 2);
}

}  // namespace bq
