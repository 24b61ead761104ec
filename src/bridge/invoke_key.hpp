#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bq {

// The fatal start-up message when no key can be made.
inline constexpr std::string_view kInvokeKeyFailure = "failed to generate invoke key";

// Fills the buffer with cryptographically random bytes; false on failure.
using RandomFill = bool (*)(std::span<std::uint8_t> buffer);

// The operating system's random source (getrandom(2), blocking until the
// pool is initialised, retried on EINTR).
bool fill_from_os_random(std::span<std::uint8_t> buffer);

// The per-process invoke key: 16 random bytes in Z85, 20 characters.
// Nothing when the random source fails; start-up turns that into the fatal
// kInvokeKeyFailure.
std::optional<std::string> generate_invoke_key(RandomFill fill = fill_from_os_random);

}  // namespace bq
