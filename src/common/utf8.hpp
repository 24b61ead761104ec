#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bq {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with one
// U+FFFD, as the Unicode Standard recommends (chapter 3, "U+FFFD Substitution
// of Maximal Subparts"). GLib's g_utf8_make_valid replaces byte by byte, so
// it is not used here.
std::string repair_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space
// property. The text must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The longest start of the text within `bytes` bytes that does not split a
// character (the text is taken as UTF-8: continuation bytes are never a
// start).
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

// ISO 8859-1 text (the X selection type STRING) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

}  // namespace bq
