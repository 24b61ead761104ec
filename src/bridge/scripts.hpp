#pragma once

#include <array>
#include <string>
#include <string_view>

namespace bq {

// The name the window's script message handler is registered under: the
// decimal form of a 64-bit FNV-1a hash of the window's label.
std::string script_message_handler_name(std::string_view window_label);

// The user scripts for every top-level document of the window, in the order
// they must be installed, each at document start: the post channel, the post
// function and the main bridge script.
std::array<std::string, 3> bridge_user_scripts(std::string_view handler_name,
                                               std::string_view invoke_key);

}  // namespace bq
