#include "report/body_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"

namespace bq {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The name iconv knows for a charset label; "" for UTF-8.
std::string iconv_name(const std::string& label) {
  constexpr std::array kUtf8 = {"", "utf-8", "utf8", "unicode-1-1-utf-8"};
  constexpr std::array kWindows1252 = {"iso-8859-1", "iso8859-1", "iso_8859-1",   "latin1",
                                       "l1",         "cp819",     "ibm819",       "us-ascii",
                                       "ascii",      "cp1252",    "windows-1252", "x-cp1252"};
  for (const char* name : kUtf8) {
    if (label == name) return "";
  }
  for (const char* name : kWindows1252) {
    if (label == name) return "WINDOWS-1252";
  }
  if (label == "utf-16" || label == "utf-16le") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  return label;
}

struct IconvClose {
  void operator()(iconv_t converter) const { iconv_close(converter); }
};
// Closed however the conversion ends, an exception from a growing text included.
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

// Converts `body` from the charset `from` with iconv, appending to `text`;
// false when iconv does not know the charset.
bool convert(std::string_view body, const std::string& from, std::string& text) {
  const iconv_t opened = iconv_open("UTF-8", from.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return false;
  const Converter converter(opened);
  // How many bytes an undecodable sequence is skipped by.
  const size_t unit = starts_with(from, "UTF-16") ? 2 : 1;

  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  std::array<char, 4096> buffer;
  while (in_left > 0) {
    char* out = buffer.data();
    size_t out_left = buffer.size();
    const size_t result = iconv(converter.get(), &in, &in_left, &out, &out_left);
    const int error = errno;
    text.append(buffer.data(), buffer.size() - out_left);
    if (result != static_cast<size_t>(-1)) continue;
    if (error == E2BIG) continue;
    text += kReplacement;
    if (error == EILSEQ) {
      const size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
    } else {
      break;  // EINVAL: an incomplete sequence at the end
    }
  }
  // A stateful charset may still hold output for the end of its input.
  char* out = buffer.data();
  size_t out_left = buffer.size();
  iconv(converter.get(), nullptr, nullptr, &out, &out_left);
  text.append(buffer.data(), buffer.size() - out_left);
  return true;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    semicolon = content_type.find(';');
    const std::string_view parameter = trim_ascii_whitespace(content_type.substr(0, semicolon));
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (ascii_lower(trim_ascii_whitespace(parameter.substr(0, equals))) != "charset") continue;
    std::string_view value = trim_ascii_whitespace(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return ascii_lower(value);
  }
  return "";
}

namespace {

// The charset a body is decoded by ("" for UTF-8), its byte order mark
// taking precedence over the content type; the mark is removed from `body`.
std::string charset_for(std::string_view& body, std::string_view content_type) {
  if (starts_with(body, "\xEF\xBB\xBF")) {
    body.remove_prefix(3);
    return "";
  }
  if (starts_with(body, "\xFF\xFE")) {
    body.remove_prefix(2);
    return "UTF-16LE";
  }
  if (starts_with(body, "\xFE\xFF")) {
    body.remove_prefix(2);
    return "UTF-16BE";
  }
  return iconv_name(charset_of(content_type));
}

}  // namespace

size_t incomplete_tail(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_for(body, content_type);
  if (starts_with(charset, "UTF-16")) return body.size() % 2;
  if (!charset.empty()) return 0;
  // UTF-8: a lead byte among the last three whose sequence runs past the end.
  for (size_t back = 1; back <= std::min<size_t>(3, body.size()); ++back) {
    const auto byte = static_cast<unsigned char>(body[body.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string from = charset_for(body, content_type);
  std::string text;
  if (!from.empty() && convert(body, from, text)) return text;
  return repair_utf8(body);
}

}  // namespace bq
