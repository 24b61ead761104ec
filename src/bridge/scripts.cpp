#include "bridge/scripts.hpp"

#include <cstdint>

#include "bridge/json_text.hpp"
#include "bridge/script_sources.hpp"

namespace bq {
namespace {

// The script with its placeholder replaced by a JSON string literal.
std::string with_value(std::string_view script, std::string_view placeholder,
                       std::string_view value) {
  std::string text(script);
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), js_string_literal(value));
  return text;
}

}  // namespace

std::string script_message_handler_name(std::string_view window_label) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : window_label) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return std::to_string(hash);
}

std::array<std::string, 3> bridge_user_scripts(std::string_view handler_name,
                                               std::string_view invoke_key) {
  return {
      with_value(script_sources::post_channel, "__BQ_HANDLER_NAME__", handler_name),
      std::string(script_sources::post_function),
      with_value(script_sources::bridge, "__BQ_INVOKE_KEY__", invoke_key),
  };
}

}  // namespace bq
