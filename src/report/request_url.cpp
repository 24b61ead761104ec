#include "report/request_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace bq {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme of an absolute URL: a letter, then letters, digits, '+', '-'
// or '.', then ':'.
std::optional<std::string> scheme_of(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return ascii_lower(std::string(text.substr(0, i)));
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
  }
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces are not part of a URL.
std::string_view strip_controls_and_spaces(std::string_view text) {
  auto is_strippable = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_strippable(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_strippable(text.back())) text.remove_suffix(1);
  return text;
}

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
std::optional<RequestUrl> normalise(CURLU* handle) {
  auto scheme = get_part(handle, CURLUPART_SCHEME);
  auto host = get_part(handle, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  *scheme = ascii_lower(*scheme);
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  *host = ascii_lower(*host);

  std::string text = *scheme + "://";
  if (auto user = get_part(handle, CURLUPART_USER)) {
    text += *user;
    if (auto password = get_part(handle, CURLUPART_PASSWORD)) text += ":" + *password;
    text += "@";
  }
  text += *host;
  if (auto port = get_part(handle, CURLUPART_PORT)) {
    const bool is_default =
        (*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443");
    if (!is_default) text += ":" + *port;
  }
  text += get_part(handle, CURLUPART_PATH).value_or("/");
  if (auto query = get_part(handle, CURLUPART_QUERY)) text += "?" + *query;
  if (auto fragment = get_part(handle, CURLUPART_FRAGMENT)) text += "#" + *fragment;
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
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (code != CURLUE_OK) return UrlProblem{std::nullopt, parser_complaint(code)};
  if (auto url = normalise(handle.get())) return *url;
  return UrlProblem{std::nullopt, "empty host"};
}

std::optional<RequestUrl> resolve_redirect(const RequestUrl& base, std::string_view location) {
  const std::string_view target = strip_controls_and_spaces(location);
  if (target.empty()) return std::nullopt;
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Setting a URL on a handle that holds one resolves a relative reference against it.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(target).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return normalise(handle.get());
}

}  // namespace bq
