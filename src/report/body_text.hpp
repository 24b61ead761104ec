#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bq {

// A response body as UTF-8 text, decoded by the charset that `content_type`
// names (UTF-8 when it names none or one we do not know). A byte order mark
// takes precedence over the charset and is dropped. Undecodable bytes become
// U+FFFD. Latin-1 and ASCII labels decode as windows-1252, as browsers do.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// How many bytes at the end of `body` begin a character that the body does
// not complete (UTF-8 and UTF-16; 0 for other charsets): what to leave out
// of a body cut short, so that its text does not end in U+FFFD.
size_t incomplete_tail(std::string_view body, std::string_view content_type);

// The value of the charset parameter of a content type, lower case, without
// quotes; "" when there is none.
std::string charset_of(std::string_view content_type);

}  // namespace bq
