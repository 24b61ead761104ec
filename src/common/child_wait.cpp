/*
 * Reaps one child with a blocking waitpid, repeated when a signal interrupts it.
 */
#include "common/child_wait.hpp"

#include <sys/wait.h>

#include <cerrno>

namespace bq {

std::optional<int> wait_for_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

}  // namespace bq
