#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "report/request_url.hpp"

namespace bq {

// One request of a POST and its redirects.
struct HopRequest {
  RequestUrl url;
  const std::string* body = nullptr;  // a POST with this body, or a GET when null
  std::string proxy;                  // "" to go direct
  std::string ca_file;                // "" for the system's trusted certificates
  std::string idempotency_key;        // sent with a POST when not empty
  std::chrono::steady_clock::time_point head_deadline;
  std::chrono::milliseconds body_limit;
  // Called on the calling thread when the head that ends the exchange has
  // arrived (any head but a redirect that is followed), with the deadline
  // for its body when the body is to be read.
  std::function<void(long status, std::optional<std::chrono::steady_clock::time_point>)>
      on_final_head;
};

// The final head of the answer. A redirect (301, 302, 303, 307, 308 with a
// Location that is an http or https URL) carries its target; one whose
// Location leads nowhere it may go (another scheme, no URL) carries why
// instead; any other status outside 200 to 299 carries its body as text, or
// nullopt when the body could not be read within the limit. Nothing else is
// read. Of a body, only the first 64 KiB are kept (and decoded); the rest is
// read, counted and dropped.
struct HopAnswer {
  long status = 0;
  std::optional<RequestUrl> redirect;
  std::optional<std::string> body;
  uint64_t body_bytes_not_kept = 0;
  std::optional<std::string> redirect_problem;
  std::optional<std::string> retry_after = std::nullopt;  // the Retry-After field, as it came
};

// No answer: the cause, such as "operation timed out".
struct HopFailure {
  std::string cause;
};

using HopOutcome = std::variant<HopAnswer, HopFailure>;

// Makes one request through `multi` and waits for its answer, on the calling thread.
HopOutcome run_hop(CURLM* multi, const HopRequest& request);

}  // namespace bq
