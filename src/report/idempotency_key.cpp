/*
 * Makes and checks the random key that identifies a report, and formats two request header lines.
 * make_idempotency_key fills 16 bytes, sets the version and variant bits, then writes them as
 * hexadecimal text with dashes; is_idempotency_key tests text for that same layout, so the two
 * must change together. The functions share nothing but constants.
 */
#include "report/idempotency_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "app/app_context.hpp"

namespace bq {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";
// 8-4-4-4-12 hexadecimal digits.
constexpr std::size_t kKeyLength = 36;

bool is_dash_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<std::string> make_idempotency_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
  // `filled`.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // For example 0xff becomes 0xbf, so the digit at index 19 of the text is 'b'.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string key;
  key.reserve(kKeyLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // These are byte indexes: two digits per byte put the dashes at text positions 8, 13, 18 and
    // 23, as is_dash_position expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) key += '-';
    key += kHex[bytes[i] >> 4];
    key += kHex[bytes[i] & 0x0f];
  }
  return key;
}

bool is_idempotency_key(std::string_view text) {
  if (text.size() != kKeyLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_dash_position(i) ? text[i] != '-' : kHex.find(text[i]) == std::string_view::npos) {
      return false;
    }
  }
  // The top bits 10 leave the values 8 to 11, that is '8', '9', 'a' or 'b'.
  return text[14] == '4' && kHex.find(text[19]) >= 8 && kHex.find(text[19]) <= 11;
}

std::string idempotency_key_header(std::string_view key) {
  return "Idempotency-Key: \"" + std::string(key) + "\"";
}

std::string user_agent_header() {
  return "User-Agent: " + std::string(kProductName) + "/" + std::string(kProductVersion);
}

}  // namespace bq
