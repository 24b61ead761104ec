#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bq {

// An absolute http or https URL in its normal form: scheme and host in lower
// case, no default port, "/" for an empty path, dot segments removed.
struct RequestUrl {
  std::string text;
  std::string scheme;  // "http" or "https"
  std::string host;    // an IPv6 address keeps its brackets
};

// Why a text is not a URL a request can go to. `url` is the parsed URL when
// the text parsed but is not allowed (another scheme), else unset.
struct UrlProblem {
  std::optional<std::string> url;
  std::string cause;
};

// The URL of a request: "relative URL without a base" for a text without a
// scheme (the empty text included), "URL scheme is not allowed" for any
// scheme but http and https, the parser's complaint for anything else.
std::variant<RequestUrl, UrlProblem> parse_request_url(std::string_view text);

// Where a redirect's Location value leads, resolved against `base`; nullopt
// when it is no usable http or https URL.
std::optional<RequestUrl> resolve_redirect(const RequestUrl& base, std::string_view location);

// Why resolve_redirect found no target in `location`: a scheme that is not
// followed ("redirect to a file: URL, which is not followed") or no URL at all.
std::string redirect_problem(std::string_view location);

}  // namespace bq
