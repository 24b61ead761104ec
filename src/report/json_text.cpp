/*
 * Serialises JSON values through one shared helper that turns the library's exception into
 * nullopt.
 */
#include "report/json_text.hpp"

namespace bq {
namespace {

std::optional<std::string> dump(const nlohmann::ordered_json& value, int indent) {
  try {
    // The strict handler throws on invalid UTF-8 instead of replacing it; a negative indent puts
    // everything on one line.
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> to_compact_json(const nlohmann::ordered_json& value) {
  return dump(value, -1);
}

std::optional<std::string> to_pretty_json(const nlohmann::ordered_json& value) {
  return dump(value, 2);
}

}  // namespace bq
