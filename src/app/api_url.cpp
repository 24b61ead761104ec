/*
 * Returns the report URL as a string copy, which later changes to the environment cannot touch.
 */
#include "app/api_url.hpp"

#include <cstdlib>

#include "app/default_api_url.hpp"
#include "common/utf8.hpp"

namespace bq {

std::string get_api_url() {
  const char* value = std::getenv("BQ_API_URL");
  if (value && is_valid_utf8(value)) return value;
  return kDefaultApiUrl;
}

}  // namespace bq
