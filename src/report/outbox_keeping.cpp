/*
 * Decides from how a send ended whether its report is put in the outbox, and reports the result of
 * putting it there on standard error. The overloads all come down to one test of the HTTP status.
 * Delivery rounds use that same test, so a status that gets a report kept also leaves it queued
 * later.
 */
#include "report/outbox_keeping.hpp"

#include <string>
#include <variant>

#include "common/output.hpp"
#include "report/outbox.hpp"

namespace bq {

bool is_worth_keeping(long status) {
  return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

bool is_worth_keeping(const HttpOutcome& outcome) {
  if (std::holds_alternative<HttpFailure>(outcome)) return true;
  return is_worth_keeping(std::get<HttpResponse>(outcome).status);
}

// The status is looked at only for a refused delivery; a failed one is kept whatever `status`
// holds.
bool is_worth_keeping(const SendOutcome& outcome) {
  return outcome.delivery == Delivery::failed ||
         (outcome.delivery == Delivery::refused && is_worth_keeping(outcome.status));
}

void keep_unsent_report(const std::optional<std::filesystem::path>& data_directory,
                        std::string_view body, std::string_view key) {
  if (!data_directory) {
    write_line(Stream::err, "[ERROR] Report not kept: there is no data directory");
    return;
  }
  const KeepOutcome outcome = keep_report(outbox_directory(*data_directory), body, key);
  if (const auto* failure = std::get_if<KeepFailure>(&outcome)) {
    write_line(Stream::err, "[ERROR] Report not kept: " + failure->reason);
    return;
  }
  const auto& kept = std::get<KeptReport>(outcome);
  write_line(Stream::err, "[ERROR] Report kept for a later delivery: " + kept.path.string());
  for (const auto& dropped : kept.dropped) {
    write_line(Stream::err,
               "[ERROR] Outbox full: dropped the oldest kept report " + dropped.string());
  }
}

}  // namespace bq
