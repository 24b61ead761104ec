#pragma once

#include <string>

namespace bq {

// The report URL: BQ_API_URL when it is set and valid UTF-8 (even when
// empty, unchecked), else the built-in default, which the build takes from
// the BQ_DEFAULT_API_URL cache variable. Read afresh at every call.
std::string get_api_url();

}  // namespace bq
