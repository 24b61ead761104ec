#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/delivery_pace.hpp"
#include "report/http_post.hpp"

namespace bq {

// How a round delivers: to the report URL of this start, with the request
// settings of a submission.
struct RoundSettings {
  std::string url;
  HttpSettings http;
  bool dry_run = false;  // name what would be sent, send nothing
  // Whether the round keeps to the pace (Retry-After, backoff); a benchmark
  // turns it off to compare with rounds that always send.
  bool paced = true;
  PaceSeams pace;
};

// The request settings of this process: the report URL read now, the proxy
// variables, and `dry_run` ("--dry-run" on the command line).
RoundSettings round_settings_from_environment(bool dry_run);

// One delivery round over an outbox, under its lock (waiting for another
// round to finish first, so no report goes twice). While the pace kept in
// the outbox says to wait, it sends nothing and writes one line saying until
// when. Else oldest first, one at a time, each with its idempotency key
// (a report kept without one is renamed with a new key first): a 2xx removes the report; no answer,
// or an answer that keeping would keep, leaves it and ends the round; any other answer moves it to
// "refused/". Unreadable and empty files are left alone. One line per
// outcome names the report: "[OK] ..." on standard output, "[ERROR] ..." on
// standard error. Then the pace for the next round is saved. Returns how
// many reports are left in the outbox.
std::size_t deliver_kept_reports(const std::filesystem::path& outbox,
                                 const RoundSettings& settings);

// Starts a round over the data directory's outbox on a thread of its own,
// which the process may end at any point: a report whose answer has not
// arrived stays for the next round. Does nothing without a data directory,
// without kept reports, or with `dry_run`.
void deliver_kept_reports_in_background(const std::optional<std::filesystem::path>& data_directory,
                                        bool dry_run);

// The command line's "--send-pending": one round over the data directory's
// outbox on this thread, only naming the reports with `dry_run`. Returns the
// exit status: 0 when no report is left, 1 when some remain.
int send_pending(const std::optional<std::filesystem::path>& data_directory, bool dry_run);

// Whether "--send-pending" is one of the arguments.
bool is_send_pending(const std::vector<std::string>& arguments);

}  // namespace bq
