/*
 * Writes values with a single dump call; string literals reach it wrapped as JSON strings.
 */
#include "bridge/json_text.hpp"

namespace bq {

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string js_string_literal(std::string_view text) {
  return json_text(nlohmann::ordered_json(std::string(text)));
}

}  // namespace bq
