#include "bridge/reply.hpp"

#include "common/json_text.hpp"

namespace bq {

std::string reply_literal(std::string_view json, std::size_t max_literal) {
  if (!(json.starts_with('{') || json.starts_with('['))) return std::string(json);
  // In an object literal a "__proto__" key sets the prototype instead of
  // making a property; JSON.parse makes it a property, as sent.
  const bool has_proto_key = json.find("\"__proto__\"") != std::string_view::npos;
  if (json.size() <= kJsonParseThreshold && !has_proto_key) return std::string(json);
  std::string escaped;
  escaped.reserve(json.size() + json.size() / 16);
  for (char c : json) {
    if (c == '\\' || c == '\'') escaped.push_back('\\');
    escaped.push_back(c);
  }
  // JSON text has no raw line breaks (they are escaped inside strings), and
  // U+2028/U+2029 are allowed in string literals, so these two escapes are
  // all a single-quoted literal needs.
  if (escaped.size() > max_literal) return std::string(json);
  return "JSON.parse('" + escaped + "')";
}

std::string reply_script(std::uint64_t id, const nlohmann::ordered_json& value) {
  const std::string name = "window[\"_" + std::to_string(id) + "\"]";
  return "if (" + name + ") { " + name + "(" +
         reply_literal(json_text_replacing_invalid_utf8(value)) + "); } else { console.warn(" +
         js_string_literal("[bridge] no callback _" + std::to_string(id) +
                           ": the page was reloaded while the native side was still working "
                           "on the call") +
         "); }";
}

}  // namespace bq
