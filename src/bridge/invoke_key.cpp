/*
 * Draws 16 bytes through a replaceable fill function and encodes them as text; a failed fill comes
 * back as an empty optional.
 */
#include "bridge/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "bridge/z85.hpp"

namespace bq {

bool fill_from_os_random(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so the next pass continues at the first unfilled
  // one.
  while (filled < buffer.size()) {
    ssize_t n = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> generate_invoke_key(RandomFill fill) {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill(bytes)) return std::nullopt;
  return z85_encode(bytes);
}

}  // namespace bq
