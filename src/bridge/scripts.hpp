#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/invoke_key.hpp"

namespace bq {

// The script world of the relay (relay.js), the only world in which the
// window's message handler is registered. Page script never runs in it.
inline constexpr std::string_view kBridgeWorld = "bq-bridge";

// A fresh name for the window's script message handler, unguessable like the
// invoke key: "h" and 32 hexadecimal digits from the random source. Nothing
// when the random source fails.
std::optional<std::string> generate_handler_name(RandomFill fill = fill_from_os_random);

struct BridgeScripts {
  // Runs in kBridgeWorld; holds the handler's name and the invoke key.
  std::string relay;
  // Run in the page's world, in this order: the post channel, the post
  // function, the main bridge script and the one that names the session's
  // language (__HOST_LANGUAGE__). They hold neither secret.
  std::array<std::string, 4> page;
};

// The user scripts for every top-level document of the window, each to be
// injected at document start.
BridgeScripts bridge_user_scripts(std::string_view handler_name, std::string_view invoke_key,
                                  std::string_view page_language);

}  // namespace bq
