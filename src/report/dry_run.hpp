#pragma once

#include <string>
#include <vector>

namespace bq {

// True when one of the process's arguments, the program name included, is
// exactly "--dry-run". Bytes are compared as they are, so an argument that
// is not UTF-8 simply does not match.
bool is_dry_run(const std::vector<std::string>& arguments);

}  // namespace bq
