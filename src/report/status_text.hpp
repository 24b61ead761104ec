#pragma once

#include <string>

namespace bq {

// "404 Not Found": the code, a space and its reason phrase, or
// "<unknown status code>" for a code without a known phrase.
std::string status_text(long code);

// A 2xx: the report arrived.
constexpr bool is_success_status(long code) { return code >= 200 && code <= 299; }

}  // namespace bq
