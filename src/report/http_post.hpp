#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "report/proxy_choice.hpp"

namespace bq {

struct HttpLimits {
  // From handing over the request until the final response head, redirects included.
  std::chrono::milliseconds response_head{30000};
  // For reading the body of a response outside 200 to 299, from its head on.
  std::chrono::milliseconds error_body{30000};
};

struct HttpSettings {
  HttpLimits limits;
  ProxyVariables proxy_variables;
  // The trusted certificates; empty for the system's own. Tests give theirs.
  std::string ca_file;
};

// A response arrived. Its body is read only for a status outside 200 to
// 299; nullopt then means it could not be read in time or at all. Only the
// first 64 KiB of the body are kept, as text; the bytes read beyond them are
// counted.
struct HttpResponse {
  long status = 0;
  std::optional<std::string> body;
  uint64_t body_bytes_not_kept = 0;
  // The Retry-After field of the answer, as it came; nullopt without one.
  std::optional<std::string> retry_after = std::nullopt;
};

// No response: the kind of failure ("builder error", "error sending
// request", "error following redirect"), the URL when known, the cause.
struct HttpFailure {
  std::string kind;
  std::optional<std::string> url;
  std::string cause;
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// "<kind> for url (<url>): <cause>", leaving out the parts that are unknown.
std::string describe(const HttpFailure& failure);

// POSTs `body` as application/json to `url` over HTTP/1.1, sending only the
// accept, user-agent ("bq-wuq-pc-check-form/<version>", on every request)
// and content-type headers of our own, and Idempotency-Key with
// `idempotency_key` when it is not empty (no accept-encoding, no Expect). TLS is verified.
// Redirects are followed up to 9 in a row: after 301, 302 and 303 as a GET without body, after 307
// and 308 as the same POST; a Location that is no http or https URL is not followed
// and makes the attempt fail ("error following redirect"). Proxies come
// from `settings.proxy_variables` only. libcurl must have been initialised with curl_global_init.
//
// The exchange runs on a worker thread of its own. This returns by the head
// limit (and, after an error head, the body limit) plus a fraction of a
// second, even when the worker is stuck inside libcurl, such as in a name
// lookup that libcurl cannot interrupt: the answer is then "operation timed
// out", or the status without its body. The worker is left to finish on its
// own and owns everything it uses; the caller should end the process soon
// after (as submit_form does) rather than tear libcurl down under it.
HttpOutcome post_json(std::string_view url, const std::string& body, const HttpSettings& settings,
                      std::string_view idempotency_key = {});

}  // namespace bq
