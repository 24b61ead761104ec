/*
 * Turns a request URI into the name of a page file. Query and fragment are cut first, then the
 * origin and one trailing slash, and only then are escapes decoded, so an escaped question mark
 * stays part of the name.
 */
#include "assets/asset_server.hpp"
#include "common/utf8.hpp"

namespace bq {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hex digits becomes that byte; any other "%" stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string asset_name_from_uri(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));

  std::string_view path;
  if (uri.starts_with(kInternalOrigin) && uri.size() > kInternalOrigin.size()) {
    path = uri.substr(kInternalOrigin.size());
  }
  if (path.ends_with('/')) path.remove_suffix(1);

  std::string decoded = repair_utf8(percent_decode(path));
  // A path of "/a%20b.css" gives "a b.css" without its leading slash; an empty path, as from the
  // bare origin or its root, gives the index page.
  if (decoded.empty()) return "index.html";
  return decoded.substr(1);
}

}  // namespace bq
