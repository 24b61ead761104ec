/*
 * Logs a report, posts it as compact JSON and sorts the result into three outcomes: no answer, a
 * success status, or any other status. Each outcome hands back the posted text, so a caller can
 * store exactly what was sent.
 */
#include "report/send_report.hpp"

#include <utility>
#include <variant>

#include "common/json_text.hpp"
#include "common/output.hpp"
#include "report/status_text.hpp"

namespace bq {

SendOutcome send_report(const std::string& url, const nlohmann::ordered_json& report,
                        const HttpLimits& limits, const std::string& ca_file,
                        std::string_view idempotency_key) {
  write_line(Stream::out, "[DEBUG] Sending to: " + url);
  // value() throws when the report has no text form, so such a report ends here, before anything
  // is posted.
  write_line(Stream::out, "[DEBUG] Payload: " + to_pretty_json(report).value());

  HttpSettings http;
  http.limits = limits;
  http.proxy_variables = read_proxy_variables();
  http.ca_file = ca_file;
  // Not const, so that whichever return is reached can move it out once post_json is done with it.
  std::string body = to_compact_json(report).value();
  const HttpOutcome outcome = post_json(url, body, http, idempotency_key);

  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
    write_line(Stream::err, "[ERROR] Failed to send report: " + describe(*failure));
    return {Delivery::failed, 0, std::move(body), std::nullopt};
  }
  const auto& response = std::get<HttpResponse>(outcome);
  if (is_success_status(response.status)) {
    write_line(Stream::out, "[OK] Report sent successfully to " + url);
    return {Delivery::sent, response.status, std::move(body), std::nullopt};
  }
  write_line(Stream::err, "[ERROR] Server responded with status: " + status_text(response.status));
  // An absent body is logged as "No body", an empty one as nothing after the colon.
  std::string answer = response.body.value_or("No body");
  if (response.body && response.body_bytes_not_kept > 0) {
    answer += " \u2026 (" + std::to_string(response.body_bytes_not_kept) + " more bytes not shown)";
  }
  write_line(Stream::err, "[ERROR] Response body: " + answer);
  // The one outcome that passes on Retry-After, still unparsed.
  return {Delivery::refused, response.status, std::move(body), response.retry_after};
}

}  // namespace bq
