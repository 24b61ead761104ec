/*
 * Polls several pipes at once and appends what arrives to their sinks, dropping a pipe from the
 * set when it ends.
 */
#include "common/pipe_drain.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace bq {

bool drain_pipes(std::span<const PipeReader> pipes, std::chrono::steady_clock::time_point deadline,
                 std::optional<std::size_t> until) {
  std::vector<pollfd> fds;
  for (const PipeReader& pipe : pipes) fds.push_back({pipe.fd, POLLIN, 0});
  char buffer[65536];
  std::size_t open_count = fds.size();
  while (open_count > 0 && !(until && fds[*until].fd < 0)) {
    // Rounded up, so 0.4 ms left counts as 1 ms and not as a passed deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Capped at a second, because the time left can exceed the int that poll takes; the loop
    // simply polls again.
    const int ready =
        poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        // The inner min keeps the unsigned subtraction from wrapping when the sink already holds
        // more than `keep`. With keep 10 and 8 bytes held, room is 2.
        const std::size_t room = pipes[i].keep - std::min(pipes[i].keep, pipes[i].sink->size());
        pipes[i].sink->append(buffer, std::min(room, static_cast<std::size_t>(count)));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
  }
  return true;
}

}  // namespace bq
