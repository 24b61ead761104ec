#include "report/submit_form.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/api_url.hpp"
#include "app/app_context.hpp"
#include "app/check_every.hpp"
#include "common/json_text.hpp"
#include "common/output.hpp"
#include "report/curl_preview.hpp"
#include "report/delivery_pace.hpp"
#include "report/idempotency_key.hpp"
#include "report/last_report.hpp"
#include "report/outbox_keeping.hpp"
#include "report/report_completion.hpp"
#include "report/send_report.hpp"

namespace bq {
namespace {

void write_preview(const std::string& url, const nlohmann::ordered_json& report,
                   const std::string& key) {
  const std::string body = to_compact_json(report).value();
  std::vector<std::string> headers = {user_agent_header()};
  if (!key.empty()) headers.push_back(idempotency_key_header(key));
  write_line(Stream::out, "[DRY-RUN] Would send to: " + url);
  write_text(Stream::out, curl_preview(url, headers, body));
}

// What the server said about a report the person just sent, for the pace
// of the next delivery round.
DeliveryResult delivery_result(const SendOutcome& sent) {
  DeliveryResult result;
  result.delivered = sent.delivery == Delivery::sent;
  result.kept = is_worth_keeping(sent);
  if (result.kept && sent.retry_after) {
    result.retry_after = retry_after_time(*sent.retry_after, WallClock::now());
  }
  return result;
}

}  // namespace

void run_submission(const nlohmann::ordered_json& data, const SubmitSettings& settings,
                    bool dry_run) {
  try {
    const std::string computer_id =
        get_computer_id_from(settings.computer_id_program, settings.probe_limit);
    const std::string graphical_user =
        get_graphical_user_from(settings.graphical_user_program, settings.probe_limit);
    // Always has its text forms: the page's value was parsed from JSON text
    // and the probes' answers are repaired, so every string is valid UTF-8.
    const nlohmann::ordered_json report = complete_report(data, computer_id, graphical_user);
    // Made once here: every delivery of this report sends the same key.
    const std::string key = make_idempotency_key().value_or("");
    const std::string url = get_api_url();
    if (dry_run) {
      write_preview(url, report, key);
    } else {
      const SendOutcome sent =
          send_report(url, report, settings.http_limits, settings.ca_file, key);
      const DeliveryResult result = delivery_result(sent);
      if (result.kept) keep_unsent_report(settings.data_directory, sent.body, key);
      // A person's report always goes at once; what came back paces the rounds.
      if (result.kept || result.delivered) {
        record_submit_result(settings.data_directory, result);
        // Only a check period reads it: without one the submit writes nothing more.
        if (check_every_from_environment().period.count() > 0) {
          record_last_report(settings.data_directory, WallClock::now());
        }
      }
    }
  } catch (const std::exception& e) {
    // Only running out of memory gets here; say so rather than lose the report silently.
    write_line(Stream::err, std::string("[ERROR] Failed to send report: ") + e.what());
  }
}

void submit_form_with(const nlohmann::ordered_json& data, const SubmitSettings& settings,
                      bool dry_run) {
  run_submission(data, settings, dry_run);
  // Our lines are written unbuffered; anything else put through stdio goes out now.
  std::fflush(stdout);
  std::fflush(stderr);
  // GTK's and WebKit's threads are still running: exit() would run atexit
  // handlers and static destructors underneath them, which can crash on the
  // way out. Nothing of ours needs them: the output is written, and an HTTP
  // worker still stuck inside libcurl (a name lookup that never returns)
  // must not be waited for.
  _exit(0);
}

void submit_form(const nlohmann::ordered_json& data, bool dry_run) {
  SubmitSettings settings;
  settings.data_directory = data_directory_from_environment();
  submit_form_with(data, settings, dry_run);
}

}  // namespace bq
