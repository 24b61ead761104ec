/*
 * Chooses the MIME type of a page file, putting content before name. The HTML check runs first,
 * then the byte signatures, and the extension counts only when both find nothing; names ending in
 * .svg skip the content checks. The lookups return views of static literals, and the final choice
 * is copied into a string.
 */
#include <array>

#include "assets/asset_server.hpp"
#include "common/ascii_text.hpp"

namespace bq {
namespace {

struct Signature {
  std::string_view bytes;  // '?' in `mask` positions matches any byte
  std::string_view mask;   // empty: every byte must match
  std::string_view mime;
};

using namespace std::string_view_literals;

// Non-text formats by their leading bytes. Our own small table: the page
// needs only PNG, the rest keeps other file kinds from being typed by a
// misleading extension.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    Signature{"GIF87a"sv, {}, "image/gif"},
    Signature{"GIF89a"sv, {}, "image/gif"},
    Signature{"RIFF....WEBP"sv, "xxxx????xxxx"sv, "image/webp"},
    Signature{"RIFF....WAVE"sv, "xxxx????xxxx"sv, "audio/wav"},
    Signature{"BM"sv, {}, "image/bmp"},
    Signature{"\x00\x00\x01\x00"sv, {}, "image/vnd.microsoft.icon"},
    Signature{"%PDF-"sv, {}, "application/pdf"},
    Signature{"PK\x03\x04"sv, {}, "application/zip"},
    Signature{"\x1F\x8B\x08"sv, {}, "application/gzip"},
    Signature{"wOFF"sv, {}, "font/woff"},
    Signature{"wOF2"sv, {}, "font/woff2"},
    Signature{"\x00\x01\x00\x00\x00"sv, {}, "font/ttf"},
    Signature{"OTTO"sv, {}, "font/otf"},
    Signature{"ID3"sv, {}, "audio/mpeg"},
    Signature{"\xFF\xFB"sv, {}, "audio/mpeg"},
    Signature{"OggS"sv, {}, "audio/ogg"},
    Signature{"....ftyp"sv, "????xxxx"sv, "video/mp4"},
    Signature{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    Signature{"\x7F"
              "ELF"sv,
              {},
              "application/x-executable"},
    Signature{"\x00"
              "asm"sv,
              {},
              "application/wasm"},
    Signature{"<?xml"sv, {}, "text/xml"},
    Signature{"#!"sv, {}, "text/x-shellscript"},
};

// The HTML rule of the WHATWG MIME Sniffing standard.
constexpr std::array kHtmlPrefixes{
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

bool matches(std::string_view body, const Signature& sig) {
  // This also keeps body[i] within bounds in the loop.
  if (body.size() < sig.bytes.size()) return false;
  for (size_t i = 0; i < sig.bytes.size(); ++i) {
    if (!sig.mask.empty() && sig.mask[i] == '?') continue;
    if (body[i] != sig.bytes[i]) return false;
  }
  return true;
}

// Skips leading whitespace, then wants a prefix followed directly by a space or ">". So "<body>"
// fails on "<B", where the next character is "o", and passes on "<BODY".
bool looks_like_html(std::string_view body) {
  size_t start = body.find_first_not_of("\t\n\f\r ");
  if (start == std::string_view::npos) return false;
  body.remove_prefix(start);
  for (std::string_view prefix : kHtmlPrefixes) {
    // Equal length is not enough, because the character after the prefix is read next.
    if (body.size() <= prefix.size()) continue;
    const char next = body[prefix.size()];
    if (equals_ignoring_ascii_case(body.substr(0, prefix.size()), prefix) &&
        (next == ' ' || next == '>')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view sniff_mime_type(std::string_view body) {
  if (looks_like_html(body)) return "text/html";
  for (const Signature& sig : kSignatures) {
    if (matches(body, sig)) return sig.mime;
  }
  // An empty view means that nothing was recognised; choose_mime_type() then turns to the
  // extension.
  return {};
}

// The comparison is case-sensitive, so "a.CSS" misses the table and gets the text/html default.
// Only the part after the last dot counts: "app.min.js" gives "js". A name without a dot is taken
// whole as the extension.
std::string_view mime_type_for_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Row& row : kTable) {
    if (row.ext == ext) return row.mime;
  }
  return "text/html";
}

std::string choose_mime_type(std::string_view name, std::string_view body) {
  // An SVG that opens with an XML declaration would otherwise be sniffed as text/xml, and one that
  // opens with a comment could pass for HTML.
  if (!name.ends_with(".svg")) {
    std::string_view sniffed = sniff_mime_type(body);
    if (!sniffed.empty()) return std::string(sniffed);
  }
  return std::string(mime_type_for_extension(name));
}

}  // namespace bq
