#pragma once

#include <map>
#include <string>
#include <string_view>

namespace bq {

// The environment variables that decide the proxy, by name; only those that
// are set (and hold valid UTF-8) are present.
using ProxyVariables = std::map<std::string, std::string, std::less<>>;

// Reads ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY (each in both cases)
// and REQUEST_METHOD from the environment.
ProxyVariables read_proxy_variables();

// The proxy for a request to `scheme`://`host`, as a URL with an explicit
// port, or "" to go direct:
// - ALL_PROXY, else all_proxy, when usable, for both schemes;
// - else for http HTTP_PROXY, else http_proxy, both skipped when
//   REQUEST_METHOD is set (a CGI request can set HTTP_PROXY through its
//   "Proxy:" header); for https HTTPS_PROXY, else https_proxy;
// - none when NO_PROXY, else no_proxy, names the host.
// Empty, blank and unusable values count as unset.
std::string choose_proxy(const ProxyVariables& variables, std::string_view scheme,
                         std::string_view host);

// A proxy value as a URL with scheme and port ("host:3128" becomes
// "http://host:3128"); "" when it is blank or no usable proxy address.
std::string usable_proxy(std::string_view value);

// True when a NO_PROXY list names `host`: "*", the host itself, a parent
// domain (with or without a leading dot), an equal IP address or a CIDR
// block holding it. Entries are separated by commas.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

}  // namespace bq
