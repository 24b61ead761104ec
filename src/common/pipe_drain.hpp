#pragma once

#include <chrono>
#include <span>
#include <string>

namespace bq {

// The read end of a pipe and the text its bytes are added to.
struct PipeReader {
  int fd;
  std::string* sink;
};

// Reads the pipes side by side until each has ended (end of file or a read
// error), so that a child filling one of them while we wait on another
// cannot stall. False when the deadline passed first. The descriptors stay
// open; their owners close them.
bool drain_pipes(
    std::span<const PipeReader> pipes,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace bq
