/*
 * Assembles the scripts for a window. The handler name and invoke key are written into the relay
 * text alone; the three embedded page scripts are copied unchanged, and the language script is
 * built from its argument.
 */
#include "bridge/scripts.hpp"

#include <array>

#include "assets/asset_server.hpp"
#include "bridge/script_sources.hpp"
#include "common/json_text.hpp"

namespace bq {
namespace {

// The script with its placeholder replaced by a JSON string literal.
std::string with_value(std::string script, std::string_view placeholder, std::string_view value) {
  // The first occurrence is replaced, and the literal brings its own quotes. A script without the
  // placeholder comes back unchanged.
  const auto at = script.find(placeholder);
  if (at != std::string::npos) script.replace(at, placeholder.size(), js_string_literal(value));
  return script;
}

}  // namespace

std::optional<std::string> generate_handler_name(RandomFill fill) {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill(bytes)) return std::nullopt;
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string name = "h";
  for (std::uint8_t byte : bytes) {
    // High half first, so 0x3F becomes "3f".
    name.push_back(kDigits[byte >> 4]);
    name.push_back(kDigits[byte & 0xF]);
  }
  return name;
}

// The page picks its language before its first paint from this.
std::string language_script(std::string_view page_language) {
  // location.protocol ends with its colon, so adding "//" and the host gives the form of
  // kInternalOrigin. Documents from elsewhere do not get the variable.
  return "if (location.protocol + \"//\" + location.host === " +
         js_string_literal(kInternalOrigin) +
         ") window.__HOST_LANGUAGE__ = " + js_string_literal(page_language) + ";";
}

BridgeScripts bridge_user_scripts(std::string_view handler_name, std::string_view invoke_key,
                                  std::string_view page_language) {
  std::string relay =
      with_value(std::string(script_sources::relay), "__BQ_INVOKE_KEY__", invoke_key);
  // The second search runs over text that already holds the key; Z85 has no underscore, so such a
  // key cannot be mistaken for the placeholder.
  return {
      .relay = with_value(std::move(relay), "__BQ_HANDLER_NAME__", handler_name),
      .page = {std::string(script_sources::post_channel),
               std::string(script_sources::post_function), std::string(script_sources::bridge),
               language_script(page_language)},
  };
}

}  // namespace bq
