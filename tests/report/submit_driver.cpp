// Runs the command "submit_form" the way the bridge does, for the tests:
//   report_submit_driver REPORT_JSON_FILE [ARGUMENT...]
// The arguments after the file are only there for the dry-run check, made
// over all of the driver's arguments as the program makes it over its own.
// The environment may change what
// cannot be changed in the shipped command (the outbox is found through
// XDG_DATA_HOME and HOME, as in the program):
//   BQ_TEST_CID_PROGRAM     the identifier program (else /usr/bin/migasfree-cid)
//   BQ_TEST_HEAD_LIMIT_MS   the limit until the response head (else 30 s)
//   BQ_TEST_BODY_LIMIT_MS   the limit for reading an error body (else 30 s)
//   BQ_TEST_CA_FILE         the trusted certificates (else the system's)
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "common/output.hpp"
#include "report/dry_run.hpp"
#include "report/submit_form.hpp"

namespace {

std::chrono::milliseconds limit_from(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  return value ? std::chrono::milliseconds(std::atol(value)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bq::prepare_standard_streams();
  if (argc < 2) {
    std::cerr << "usage: report_submit_driver REPORT_JSON_FILE [ARGUMENT...]\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  const auto data = nlohmann::ordered_json::parse(file);

  bq::SubmitSettings settings;
  settings.data_directory = bq::data_directory_from_environment();
  if (const char* program = std::getenv("BQ_TEST_CID_PROGRAM")) {
    settings.computer_id_program = program;
  }
  settings.http_limits.response_head =
      limit_from("BQ_TEST_HEAD_LIMIT_MS", settings.http_limits.response_head);
  settings.http_limits.error_body =
      limit_from("BQ_TEST_BODY_LIMIT_MS", settings.http_limits.error_body);
  if (const char* ca_file = std::getenv("BQ_TEST_CA_FILE")) settings.ca_file = ca_file;
  bq::submit_form_with(data, settings, bq::is_dry_run(std::vector<std::string>(argv, argv + argc)));
}
