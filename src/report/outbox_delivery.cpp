#include "report/outbox_delivery.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "app/api_url.hpp"
#include "common/output.hpp"
#include "report/delivery_pace.hpp"
#include "report/idempotency_key.hpp"
#include "report/outbox.hpp"
#include "report/outbox_keeping.hpp"
#include "report/status_text.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;

enum class Next { go_on, stop };

// Takes a report that is not to be sent again out of the queue and says
// where it went in one line, after `what` ("refused with status: ...").
void refuse(const fs::path& report, const std::string& what) {
  auto moved = refuse_kept_report(report);
  std::string line = "[ERROR] Kept report " + report.string() + " " + what;
  if (const auto* failure = std::get_if<KeepFailure>(&moved)) {
    line += "; not moved: " + failure->reason;
  } else if (const auto& refused = std::get<RefusedReport>(moved); refused.refused_problem) {
    line += "; set aside as " + refused.path.string() + " (" + *refused.refused_problem + ")";
  } else {
    line += "; moved to " + refused.path.string();
  }
  write_line(Stream::err, line);
}

// Sends one report and says whether the round goes on; what the server
// said goes into `result` for the pace of the next round.
Next deliver_one(const fs::path& report, const std::string& body, const RoundSettings& settings,
                 DeliveryResult& result) {
  const std::string name = report.string();
  if (settings.dry_run) {
    write_line(Stream::out, "[DRY-RUN] Would send kept report " + name + " to " + settings.url);
    return Next::go_on;
  }
  // A report kept without a key gets one before it goes, so that every
  // later delivery of it sends the same.
  std::string key = idempotency_key_of(report).value_or("");
  if (key.empty()) key = make_idempotency_key().value_or("");
  const HttpOutcome outcome = post_json(settings.url, body, settings.http, key);
  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
    write_line(Stream::err, "[ERROR] Kept report " + name + " not sent: " + describe(*failure));
    result.kept = true;
    return Next::stop;
  }
  const auto& response = std::get<HttpResponse>(outcome);
  const long status = response.status;
  if (is_success_status(status)) {
    remove_kept_report(report);
    write_line(Stream::out, "[OK] Kept report " + name + " sent successfully to " + settings.url);
    result.delivered = true;
    return Next::go_on;
  }
  if (is_worth_keeping(status)) {
    write_line(Stream::err, "[ERROR] Kept report " + name +
                                " not sent: server responded with status: " + status_text(status));
    result.kept = true;
    if (response.retry_after) {
      result.retry_after = retry_after_time(*response.retry_after, pace_now(settings.pace));
    }
    return Next::stop;
  }
  refuse(report, "refused with status: " + status_text(status));
  return Next::go_on;
}

}  // namespace

RoundSettings round_settings_from_environment(bool dry_run) {
  RoundSettings settings;
  settings.url = get_api_url();
  settings.http.proxy_variables = read_proxy_variables();
  settings.dry_run = dry_run;
  return settings;
}

std::size_t deliver_kept_reports(const fs::path& outbox, const RoundSettings& settings) {
  if (list_kept_reports(outbox).empty()) return 0;
  auto lock = lock_outbox(outbox);
  if (const auto* failure = std::get_if<KeepFailure>(&lock)) {
    write_line(Stream::err, "[ERROR] Kept reports not delivered: " + failure->reason);
    return list_kept_reports(outbox).size();
  }
  // A keeping takes milliseconds: a temporary file this old was cut short.
  remove_abandoned_files(outbox, std::chrono::hours(1));
  const bool paced = settings.paced && !settings.dry_run;
  DeliveryPace pace;
  if (paced) {
    const PaceRead read = read_pace(outbox, pace_now(settings.pace));
    if (read.problem) write_line(Stream::err, "[ERROR] Delivery pace ignored: " + *read.problem);
    pace = read.pace;
    if (pace.not_before && *pace.not_before > pace_now(settings.pace)) {
      write_line(Stream::out, "[DEBUG] Kept reports wait until " + utc_time_text(*pace.not_before) +
                                  (pace.server_asked ? ": the server asked for it with Retry-After"
                                                     : ": " + std::to_string(pace.failed_rounds) +
                                                           " delivery rounds in a row failed"));
      return list_kept_reports(outbox).size();
    }
  }
  // Listed afresh before each one: another process may have kept or dropped
  // reports meanwhile. Each report is tried once per round.
  std::set<fs::path> tried;
  DeliveryResult result;
  while (true) {
    const std::vector<fs::path> reports = list_kept_reports(outbox);
    const auto next = std::find_if(reports.begin(), reports.end(),
                                   [&tried](const fs::path& p) { return !tried.contains(p); });
    if (next == reports.end()) break;
    fs::path report = *next;
    tried.insert(report);
    // Never read into memory: no report is that large.
    if (is_oversized_kept_report(*next)) {
      const std::string what =
          "is larger than " + std::to_string(kKeptReportMaxBytes) + " bytes, more than any report";
      if (settings.dry_run) {
        write_line(Stream::out, "[DRY-RUN] Would not send kept report " + next->string() + ": " +
                                    what.substr(3));
      } else {
        refuse(*next, what);
      }
      continue;
    }
    const std::optional<std::string> body = read_kept_report(report);
    if (!body) continue;  // not one of ours to send
    if (!settings.dry_run) {
      auto keyed = give_idempotency_key(report);
      if (const auto* path = std::get_if<fs::path>(&keyed)) {
        report = *path;
        tried.insert(report);
      }
    }
    if (deliver_one(report, *body, settings, result) == Next::stop) break;
  }
  if (paced) {
    if (auto problem = write_pace(outbox, next_pace(pace, result, settings.pace))) {
      write_line(Stream::err, "[ERROR] Delivery pace not saved: " + *problem);
    }
  }
  return list_kept_reports(outbox).size();
}

void deliver_kept_reports_in_background(const std::optional<fs::path>& data_directory,
                                        bool dry_run) {
  if (!data_directory || dry_run) return;
  const fs::path outbox = outbox_directory(*data_directory);
  if (list_kept_reports(outbox).empty()) return;
  // Read here, on the caller's thread: nothing of the environment is read
  // while other threads may change it.
  RoundSettings settings = round_settings_from_environment(dry_run);
  try {
    std::thread([outbox, settings = std::move(settings)] {
      try {
        deliver_kept_reports(outbox, settings);
      } catch (const std::exception& e) {
        write_line(Stream::err, std::string("[ERROR] Kept reports not delivered: ") + e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    write_line(Stream::err, std::string("[ERROR] Kept reports not delivered: ") + e.what());
  }
}

int send_pending(const std::optional<fs::path>& data_directory, bool dry_run) {
  if (!data_directory) {
    write_line(Stream::err, "[ERROR] No kept reports: there is no data directory");
    return 0;
  }
  const std::size_t left = deliver_kept_reports(outbox_directory(*data_directory),
                                                round_settings_from_environment(dry_run));
  return left == 0 ? 0 : 1;
}

bool is_send_pending(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--send-pending") != arguments.end();
}

}  // namespace bq
