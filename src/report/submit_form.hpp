#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "report/http_post.hpp"
#include "report/identity_probes.hpp"

namespace bq {

// The command "submit_form": runs the two identity probes, completes the
// report, reads the report URL afresh, then prints the curl preview (with
// `dry_run`, "--dry-run" on the command line) or POSTs the report and logs
// the outcome; a report that got no answer, or an answer that asks to try
// again, is kept in the data directory's outbox for a later delivery. Then
// it ends the process with status 0, on every path. Runs on
// the GTK main thread; curl_global_init must have run at start-up.
[[noreturn]] void submit_form(const nlohmann::ordered_json& data, bool dry_run);

// What differs between the shipped command and its tests.
struct SubmitSettings {
  std::string computer_id_program = kComputerIdProgram;
  std::string graphical_user_program = kGraphicalUserProgram;
  std::chrono::milliseconds probe_limit = kProbeLimit;
  HttpLimits http_limits;
  std::string ca_file;  // empty: the system's trusted certificates
  // Where a report that could not be delivered is kept; nothing: not kept.
  std::optional<std::filesystem::path> data_directory;
};

// submit_form with other settings, for the test driver.
[[noreturn]] void submit_form_with(const nlohmann::ordered_json& data,
                                   const SubmitSettings& settings, bool dry_run);

// Everything submit_form does except ending the process.
void run_submission(const nlohmann::ordered_json& data, const SubmitSettings& settings,
                    bool dry_run);

}  // namespace bq
