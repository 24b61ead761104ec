#pragma once

#include <string>

namespace bq {

// "404 Not Found": the code, a space and its reason phrase, or
// "<unknown status code>" for a code without a known phrase.
std::string status_text(long code);

}  // namespace bq
