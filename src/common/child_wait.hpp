#pragma once

#include <sys/types.h>

#include <optional>

namespace bq {

// Waits for the child to end and reaps it, going on through interruptions
// by signals. Its wait status, or nothing when it cannot be waited for
// (errno says why).
std::optional<int> wait_for_child(pid_t pid);

}  // namespace bq
