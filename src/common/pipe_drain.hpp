#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace bq {

// The read end of a pipe and the text its bytes are added to. Once the text
// holds `keep` bytes, whatever else comes is read and thrown away.
struct PipeReader {
  int fd;
  std::string* sink;
  std::size_t keep = std::numeric_limits<std::size_t>::max();
};

// Reads the pipes side by side until each has ended (end of file or a read
// error), so that a child filling one of them while we wait on another
// cannot stall; with `until`, only until the pipe of that index has ended.
// False when the deadline passed first. The descriptors stay open; their
// owners close them.
bool drain_pipes(
    std::span<const PipeReader> pipes,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::optional<std::size_t> until = std::nullopt);

}  // namespace bq
