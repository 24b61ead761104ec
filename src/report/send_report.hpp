#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "report/http_post.hpp"

namespace bq {

// How a send ended, for a caller that acts on it before the process ends.
enum class Delivery {
  sent,     // an answer from 200 to 299
  refused,  // an answer with any other status
  failed,   // no answer: unusable URL, network, TLS, redirects or the time limit
};

struct SendOutcome {
  Delivery delivery;
  long status = 0;   // the answer's status; 0 without one
  std::string body;  // what was POSTed, for keeping it when the send failed
  std::optional<std::string> retry_after = std::nullopt;  // the answer's Retry-After, as it came
};

// Writes "[DEBUG] Sending to: <url>" and the payload line, POSTs the report
// with its idempotency key,
// writes the outcome's lines ("[OK] ...", or the "[ERROR] ..." lines) and
// says how it went. Returns within the head limit plus a fraction of a
// second (plus the body limit after an error head) whatever hangs inside
// libcurl; a worker thread left behind then dies when the process ends.
// Every string in the report must be valid UTF-8.
SendOutcome send_report(const std::string& url, const nlohmann::ordered_json& report,
                        const HttpLimits& limits, const std::string& ca_file,
                        std::string_view idempotency_key);

}  // namespace bq
