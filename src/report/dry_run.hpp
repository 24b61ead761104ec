#pragma once

#include <string>
#include <vector>

namespace bq {

// True when one of this process's arguments, the program name included, is
// exactly "--dry-run". Reads /proc/self/cmdline; false when it cannot.
bool is_dry_run();

// The same test over given arguments. Bytes are compared as they are, so an
// argument that is not UTF-8 simply does not match.
bool is_dry_run(const std::vector<std::string>& arguments);

// This process's arguments, from /proc/self/cmdline (empty when unreadable).
std::vector<std::string> process_arguments();

}  // namespace bq
