#include "report/submit_form.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <variant>

#include "app/api_url.hpp"
#include "app/app_context.hpp"
#include "common/output.hpp"
#include "report/curl_preview.hpp"
#include "report/dry_run.hpp"
#include "report/json_text.hpp"
#include "report/outbox_keeping.hpp"
#include "report/report_completion.hpp"
#include "report/status_text.hpp"

namespace bq {
namespace {

void write_preview(const std::string& url, const nlohmann::ordered_json& report) {
  const std::string body = to_compact_json(report).value_or("{}");
  write_line(Stream::out, "[DRY-RUN] Would send to: " + url);
  write_text(Stream::out, curl_preview(url, body));
}

void send(const std::string& url, const nlohmann::ordered_json& report,
          const SubmitSettings& settings) {
  write_line(Stream::out, "[DEBUG] Sending to: " + url);
  write_line(Stream::out, "[DEBUG] Payload: " + to_pretty_json(report).value_or("{}"));

  HttpSettings http;
  http.limits = settings.http_limits;
  http.proxy_variables = read_proxy_variables();
  http.ca_file = settings.ca_file;
  const std::string body = to_compact_json(report).value_or("{}");
  const HttpOutcome outcome = post_json(url, body, http);

  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
    write_line(Stream::err, "[ERROR] Failed to send report: " + describe(*failure));
  } else if (const auto& response = std::get<HttpResponse>(outcome);
             response.status >= 200 && response.status <= 299) {
    write_line(Stream::out, "[OK] Report sent successfully to " + url);
  } else {
    write_line(Stream::err,
               "[ERROR] Server responded with status: " + status_text(response.status));
    write_line(Stream::err, "[ERROR] Response body: " + response.body.value_or("No body"));
  }
  if (is_worth_keeping(outcome)) keep_unsent_report(settings.data_directory, body);
}

}  // namespace

void run_submission(const nlohmann::ordered_json& data, const SubmitSettings& settings,
                    bool dry_run) {
  try {
    const std::string computer_id = get_computer_id_from(settings.computer_id_program);
    const std::string graphical_user = get_graphical_user_from(settings.graphical_user_program);
    const nlohmann::ordered_json report = complete_report(data, computer_id, graphical_user);
    const std::string url = get_api_url();
    if (dry_run) {
      write_preview(url, report);
    } else {
      send(url, report, settings);
    }
  } catch (const std::exception& e) {
    // Only running out of memory gets here; say so rather than lose the report silently.
    write_line(Stream::err, std::string("[ERROR] Failed to send report: ") + e.what());
  }
}

void submit_form_with(const nlohmann::ordered_json& data, const SubmitSettings& settings) {
  run_submission(data, settings, is_dry_run());
  // Our lines are written unbuffered; anything else put through stdio goes out now.
  std::fflush(stdout);
  std::fflush(stderr);
  // GTK's and WebKit's threads are still running: exit() would run atexit
  // handlers and static destructors underneath them, which can crash on the
  // way out. Nothing of ours needs them: the HTTP worker is joined and the
  // output is written.
  _exit(0);
}

void submit_form(const nlohmann::ordered_json& data) {
  SubmitSettings settings;
  settings.data_directory = data_directory_from_environment();
  submit_form_with(data, settings);
}

}  // namespace bq
