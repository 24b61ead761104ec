#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/reply.hpp"

namespace bq {

// One message posted by the bridge script, as the native side reads it.
struct BridgeMessage {
  std::string cmd;
  ReplyIds reply;
  std::optional<std::string> host_module;  // "__hostModule": a built-in service
  std::optional<std::string> invoke_key;   // "__HOST_INVOKE_KEY__"
  // Every other key, in the order received.
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
};

struct MessageParseError {
  std::string message;
};

// Deeper JSON is refused: copying or writing such a value recurses once per
// level on the main thread's stack.
inline constexpr std::size_t kMaxMessageDepth = 512;
// Larger objects are refused: building one costs the square of its keys.
inline constexpr std::size_t kMaxObjectKeys = 10000;

// Parses the posted text: a JSON object with "cmd" (string), "callback" and
// "error" (unsigned integers), and optionally "__hostModule" and
// "__HOST_INVOKE_KEY__" (strings; null counts as absent).
std::variant<BridgeMessage, MessageParseError> parse_message(std::string_view text);

// What a refused message still tells at its top level when it is JSON text
// at all: the reply ids and the invoke key, when present with the right
// types (a repeated key counts as its last value). Nothing is kept of the
// rest, however deep or large; a call that the native side cannot read is
// answered through these.
struct ReplyAddress {
  ReplyIds reply;
  std::string invoke_key;
};
std::optional<ReplyAddress> reply_address(std::string_view text);

// The script that reports a message that could not be parsed in the page's
// console.
std::string json_error_script(const MessageParseError& error);

}  // namespace bq
