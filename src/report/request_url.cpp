/*
 * Brings request URLs and redirect targets into one normal form with libcurl's URL parser, or says
 * why that fails. parse_request_url looks at the scheme itself first, so a relative text or
 * another scheme gets its own message before the parser runs. resolve_redirect accepts relative
 * targets, so there the scheme is checked only on the joined URL, in normalise. When it finds no
 * target, redirect_problem derives the message from the same Location text.
 */
#include "report/request_url.hpp"

#include "common/ascii_text.hpp"
#include "report/curl_handles.hpp"

namespace bq {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme of an absolute URL: a letter, then letters, digits, '+', '-'
// or '.', then ':'.
std::optional<std::string> scheme_of(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    // A host with a port also reads as a scheme: "localhost:8080" gives "localhost", which
    // parse_request_url then turns down as not allowed.
    if (c == ':') return ascii_lower(text.substr(0, i));
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
  }
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces are not part of a URL.
std::string_view strip_controls_and_spaces(std::string_view text) {
  // Without the cast, bytes of non-ASCII characters would be negative where char is signed, and
  // would be stripped too.
  auto is_strippable = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_strippable(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_strippable(text.back())) text.remove_suffix(1);
  return text;
}

// Spaces and non-ASCII characters are percent-encoded rather than refused, as browsers do.
constexpr unsigned kParseFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;

std::string parser_complaint(CURLUcode code) {
  switch (code) {
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    default:
      return curl_url_strerror(code);
  }
}

// The normal form of a parsed http or https URL.
std::optional<RequestUrl> normalise(const UrlHandle& handle) {
  auto scheme = url_part(handle, CURLUPART_SCHEME);
  auto host = url_part(handle, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  *scheme = ascii_lower(*scheme);
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  *host = ascii_lower(*host);

  std::string text = *scheme + "://";
  if (auto user = url_part(handle, CURLUPART_USER)) {
    text += *user;
    if (auto password = url_part(handle, CURLUPART_PASSWORD)) text += ":" + *password;
    text += "@";
  }
  text += *host;
  if (auto port = url_part(handle, CURLUPART_PORT)) {
    const bool is_default =
        (*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443");
    if (!is_default) text += ":" + *port;
  }
  text += url_part(handle, CURLUPART_PATH).value_or("/");
  if (auto query = url_part(handle, CURLUPART_QUERY)) text += "?" + *query;
  if (auto fragment = url_part(handle, CURLUPART_FRAGMENT)) text += "#" + *fragment;
  return RequestUrl{text, *scheme, *host};
}

}  // namespace

std::variant<RequestUrl, UrlProblem> parse_request_url(std::string_view raw_text) {
  const std::string_view text = strip_controls_and_spaces(raw_text);
  const auto scheme = scheme_of(text);
  if (!scheme) return UrlProblem{std::nullopt, "relative URL without a base"};
  if (*scheme != "http" && *scheme != "https") {
    return UrlProblem{*scheme + std::string(text.substr(scheme->size())),
                      "URL scheme is not allowed"};
  }
  UrlHandle handle(curl_url());
  if (!handle) return UrlProblem{std::nullopt, "out of memory"};
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags);
  if (code != CURLUE_OK) return UrlProblem{std::nullopt, parser_complaint(code)};
  if (auto url = normalise(handle)) return *url;
  // The scheme was settled above, so a failure of normalise is put down to the host.
  return UrlProblem{std::nullopt, "empty host"};
}

std::optional<RequestUrl> resolve_redirect(const RequestUrl& base, std::string_view location) {
  const std::string_view target = strip_controls_and_spaces(location);
  if (target.empty()) return std::nullopt;
  UrlHandle handle(curl_url());
  // The base is already in normal form, so it is parsed without the lenient flags that the target
  // gets.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Setting a URL on a handle that holds one resolves a relative reference against it.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(target).c_str(), kParseFlags) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return normalise(handle);
}

// Only a scheme other than http and https is named; a target with no scheme, or with one of those
// two, gets the general message.
std::string redirect_problem(std::string_view location) {
  const auto scheme = scheme_of(strip_controls_and_spaces(location));
  if (scheme && *scheme != "http" && *scheme != "https") {
    return "redirect to a " + *scheme + ": URL, which is not followed";
  }
  return "redirect to a Location that is no valid URL";
}

}  // namespace bq
