#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bq {

// Scheme, host and port of a URL; scheme and host in lower case, the port
// as a number in text (empty when the URL gives none).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};

// Nothing for text that is not an absolute URL with an authority
// ("scheme://host[:port]..."): such a document has no origin we trust.
std::optional<UrlOrigin> url_origin(std::string_view url);

// True when the document at `url` belongs to the internal origin
// app://localhost: same scheme, host and port.
bool is_internal_origin(std::string_view url);

}  // namespace bq
