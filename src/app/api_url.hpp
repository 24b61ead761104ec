#pragma once

#include <string>

namespace bq {

inline constexpr const char* kDefaultApiUrl = "http://localhost:3001/v1/report";

// The report URL: BQ_API_URL when it is set and valid UTF-8 (even when
// empty, unchecked), else the built-in default. Read afresh at every call.
std::string get_api_url();

}  // namespace bq
