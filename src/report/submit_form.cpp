#include "report/submit_form.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/api_url.hpp"
#include "app/app_context.hpp"
#include "common/json_text.hpp"
#include "common/output.hpp"
#include "report/curl_preview.hpp"
#include "report/outbox_keeping.hpp"
#include "report/report_completion.hpp"
#include "report/send_report.hpp"

namespace bq {
namespace {

void write_preview(const std::string& url, const nlohmann::ordered_json& report) {
  const std::string body = to_compact_json(report).value();
  write_line(Stream::out, "[DRY-RUN] Would send to: " + url);
  write_text(Stream::out, curl_preview(url, body));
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
    const std::string url = get_api_url();
    if (dry_run) {
      write_preview(url, report);
    } else {
      const SendOutcome sent = send_report(url, report, settings.http_limits, settings.ca_file);
      if (is_worth_keeping(sent)) keep_unsent_report(settings.data_directory, sent.body);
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
