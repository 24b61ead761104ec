#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bq {

// Every report carries a key of its own, made once when the report is
// completed and sent unchanged with every delivery of it, so that a server
// that stored a report whose answer was lost recognises the second copy.
// The key is a random UUID (version 4) in lower case, sent in the quoted
// form of the Idempotency-Key header field:
//   Idempotency-Key: "0f8e2c1a-6b7d-4e5f-9a1b-2c3d4e5f6a7b"

// A new key from the operating system's random source; nullopt when that fails.
std::optional<std::string> make_idempotency_key();

// Whether `text` is a UUID of version 4 and the RFC 4122 variant, in lower case.
bool is_idempotency_key(std::string_view text);

// The header line for `key`: Idempotency-Key: "<key>".
std::string idempotency_key_header(std::string_view key);

// The header line that names the program and its version.
std::string user_agent_header();

}  // namespace bq
