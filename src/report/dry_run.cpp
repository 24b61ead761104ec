/*
 * Finds the flag by whole-string comparison, so "--dry-run=1" does not count.
 */
#include "report/dry_run.hpp"

#include <algorithm>

namespace bq {

bool is_dry_run(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--dry-run") != arguments.end();
}

}  // namespace bq
