#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bq {

// Z85 (ZeroMQ RFC 32): every four bytes, read as a big-endian number, become
// five characters of an 85-character alphabet that needs no quoting in JSON,
// shells or URLs' query strings. Nothing when the length is not a multiple
// of four.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace bq
