#include "bridge/origin.hpp"

#include <algorithm>

#include "assets/asset_server.hpp"
#include "common/ascii_text.hpp"

namespace bq {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information is not part of the origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  // An IPv6 address has colons of its own, so the port is sought after the bracket: "[::1]:80"
  // gives "[::1]" and "80".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // "080" and "80" are the same port; an empty port is no port.
  if (!port.empty()) {
    const auto first_digit = port.find_first_not_of('0');
    // A port of nothing but zeros keeps one, since an empty text would mean that no port was
    // given.
    port = first_digit == std::string_view::npos ? "0" : port.substr(first_digit);
  }
  return UrlOrigin{ascii_lower(scheme), ascii_lower(host), std::string(port)};
}

bool is_internal_origin(std::string_view url) {
  static const std::optional<UrlOrigin> internal = url_origin(kInternalOrigin);
  const std::optional<UrlOrigin> origin = url_origin(url);
  // Text without an origin is never internal.
  return origin && internal && *origin == *internal;
}

}  // namespace bq
