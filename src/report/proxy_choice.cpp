/*
 * Chooses the proxy for a request from variables read beforehand, so the choice itself does not
 * touch the environment. choose_proxy takes the first value that usable_proxy can turn into a full
 * URL, then gives it up if the no-proxy list names the host. The list is walked entry by entry,
 * and each entry is tried as a wildcard, a CIDR block, a single address and last a domain. The
 * host is lower-cased and parsed as an address once, before that walk.
 */
#include "report/proxy_choice.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "report/curl_handles.hpp"

namespace bq {
namespace {

constexpr std::array kVariableNames = {"ALL_PROXY",  "all_proxy",   "HTTP_PROXY",
                                       "http_proxy", "HTTPS_PROXY", "https_proxy",
                                       "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};

const std::string* find(const ProxyVariables& variables, std::string_view name) {
  auto it = variables.find(name);
  return it == variables.end() ? nullptr : &it->second;
}

std::string first_usable(const ProxyVariables& variables, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const std::string* value = find(variables, name)) {
      std::string proxy = usable_proxy(*value);
      if (!proxy.empty()) return proxy;
    }
  }
  return "";
}

// An address with its family and bytes; nullopt when `text` is no IP address.
struct IpAddress {
  int family = 0;
  // Sized for IPv6; an IPv4 address fills only the first 4 bytes.
  unsigned char bytes[16] = {};
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  // URLs write an IPv6 host as "[::1]", but inet_pton takes only the bare address.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string copy(text);
  IpAddress address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

// Compares the leading `bits` bits byte by byte. For 20 bits, bytes 0 and 1 are compared whole,
// then the 4 bits left give the mask 0xF0 for byte 2. With 0 bits nothing is compared and the
// result is true. The caller must keep `bits` within the address size, as the index is not checked
// here.
bool same_prefix(const IpAddress& a, const IpAddress& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

bool entry_matches(std::string_view entry, std::string_view host,
                   const std::optional<IpAddress>& host_ip) {
  if (entry == "*") return true;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const auto network = parse_ip(entry.substr(0, slash));
    const std::string bits_text(entry.substr(slash + 1));
    char* end = nullptr;
    const long bits = std::strtol(bits_text.c_str(), &end, 10);
    if (!network || !host_ip || bits_text.empty() || *end != '\0') return false;
    const long max_bits = network->family == AF_INET ? 32 : 128;
    return network->family == host_ip->family && bits >= 0 && bits <= max_bits &&
           same_prefix(*network, *host_ip, static_cast<int>(bits));
  }
  if (const auto entry_ip = parse_ip(entry)) {
    const size_t size = entry_ip->family == AF_INET ? 4 : 16;
    // Comparing bytes rather than text lets "::1" match a host written "0:0:0:0:0:0:0:1".
    return host_ip && host_ip->family == entry_ip->family &&
           std::memcmp(host_ip->bytes, entry_ip->bytes, size) == 0;
  }
  std::string domain = ascii_lower(entry);
  // "*.example.org" loses its star here and its dot on the next line, so it ends up as
  // "example.org" and matches that bare domain too.
  if (domain.rfind("*.", 0) == 0) domain.erase(0, 1);
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  if (domain.empty()) return false;
  if (host == domain) return true;
  // The dot before the suffix keeps "notexample.org" from matching "example.org". The strict size
  // comparison must come first, or the index of that dot would wrap below zero.
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

ProxyVariables read_proxy_variables() {
  ProxyVariables variables;
  for (const char* name : kVariableNames) {
    const char* value = std::getenv(name);
    if (value && is_valid_utf8(value)) variables.emplace(name, value);
  }
  return variables;
}

std::string usable_proxy(std::string_view value) {
  const std::string_view trimmed = trim_ascii_whitespace(value);
  if (trimmed.empty()) return "";
  std::string text(trimmed);
  if (text.find("://") == std::string::npos) text = "http://" + text;

  UrlHandle handle(curl_url());
  // libcurl's URL parser knows the socks schemes only as "non-supported" ones.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  const auto scheme = url_part(handle, CURLUPART_SCHEME);
  const auto host = url_part(handle, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return "";
  const std::string lower_scheme = ascii_lower(*scheme);
  std::string default_port;
  if (lower_scheme == "http") {
    default_port = "80";
  } else if (lower_scheme == "https") {
    default_port = "443";
  } else if (lower_scheme == "socks4" || lower_scheme == "socks4a" || lower_scheme == "socks5" ||
             lower_scheme == "socks5h") {
    default_port = "1080";
  } else {
    return "";
  }
  // libcurl would take 1080 for a proxy given without a port, whatever its scheme.
  std::string proxy = lower_scheme + "://";
  if (auto user = url_part(handle, CURLUPART_USER)) {
    proxy += *user;
    if (auto password = url_part(handle, CURLUPART_PASSWORD)) proxy += ":" + *password;
    proxy += "@";
  }
  // Only scheme, credentials, host and port are carried over; a path or query in the value is
  // dropped.
  proxy += *host + ":" + url_part(handle, CURLUPART_PORT).value_or(default_port);
  return proxy;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view raw_host) {
  const std::string host = ascii_lower(raw_host);
  const auto host_ip = parse_ip(host);
  while (!no_proxy.empty()) {
    const size_t comma = no_proxy.find(',');
    const std::string_view entry = trim_ascii_whitespace(no_proxy.substr(0, comma));
    if (!entry.empty() && entry_matches(entry, host, host_ip)) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so without this break the last entry would be
    // tested forever.
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

std::string choose_proxy(const ProxyVariables& variables, std::string_view scheme,
                         std::string_view host) {
  std::string proxy = first_usable(variables, "ALL_PROXY", "all_proxy");
  // Presence alone counts: a REQUEST_METHOD set to the empty string also skips these two.
  if (proxy.empty() && scheme == "http" && !find(variables, "REQUEST_METHOD")) {
    proxy = first_usable(variables, "HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty() && scheme == "https")
    proxy = first_usable(variables, "HTTPS_PROXY", "https_proxy");
  if (proxy.empty()) return "";

  const std::string* no_proxy = find(variables, "NO_PROXY");
  if (!no_proxy) no_proxy = find(variables, "no_proxy");
  if (no_proxy && no_proxy_matches(*no_proxy, host)) return "";
  return proxy;
}

}  // namespace bq
