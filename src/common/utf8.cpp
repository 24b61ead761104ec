/*
 * Checks, repairs, trims, cuts and converts UTF-8 text. Repair and validation share one scanner,
 * which judges the sequence at a position and says how far to move on, so both agree on what is
 * well-formed. Trimming decodes without bounds checks and relies on valid input; the views that it
 * and the prefix function return point into the caller's bytes.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace bq {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed;
// `consumed` is set to the length of its maximal subpart (at least 1).
size_t well_formed_length(std::string_view s, size_t pos, size_t& consumed) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(pos);
  consumed = 1;
  if (lead < 0x80) return 1;

  size_t length;
  // Only the second byte's range depends on the lead: E0 and F0 raise its lower bound to refuse
  // overlong forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at
  // U+10FFFF.
  uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return 0;
    uint8_t b = byte(pos + i);
    uint8_t low = i == 1 ? second_low : 0x80;
    uint8_t high = i == 1 ? second_high : 0xBF;
    if (b < low || b > high) return 0;
    // E2 82 41 leaves 2 here, so repair writes one U+FFFD for E2 82 and resumes at the 41.
    consumed = i + 1;
  }
  return length;
}

// Decodes the (valid) code point at `pos`, setting `length`.
char32_t decode_at(std::string_view s, size_t pos, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(pos);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  char32_t cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t consumed;
    size_t length = well_formed_length(bytes, pos, consumed);
    if (length) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      out.append(kReplacement);
      pos += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t consumed;
    size_t length = well_formed_length(bytes, pos, consumed);
    if (!length) return false;
    pos += length;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  // The backward scan stops at `begin`, so text that is all white space gives an empty view.
  size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t length;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // The text is longer than `bytes` here, so text[end] is in range; C3 A9 cut to 1 byte backs up
  // to 0 and gives an empty view.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Two bytes are enough up to 0xFF: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

}  // namespace bq
