// The whole command "submit_form", run in a child process by the test
// driver: exit status and the exact lines on standard output and error.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <sstream>

#include "report/idempotency_key.hpp"
#include "report/outbox.hpp"
#include "report_test_support.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

using bq::test::answer;
using bq::test::body_of;
using bq::test::ChildResult;
using bq::test::ScriptedServer;
using bq::test::TempDir;
using nlohmann::json;

using Environment = bq::test::EnvironmentChanges;

const std::string kUserAgent =
    std::string("User-Agent: bq-wuq-pc-check-form/") + BQ_PROJECT_VERSION;

// The key in a preview's Idempotency-Key line; "" when there is none.
std::string previewed_key(const std::string& out) {
  // The match points into `out`, so the key is copied to a new string before returning. The
  // expression takes in the closing quotes, the backslash and the line break, and group 1 holds
  // only what stands between the double quotes.
  std::smatch match;
  static const std::regex line(R"re(-H 'Idempotency-Key: "([^"]*)"' \\\n)re");
  return std::regex_search(out, match, line) ? match[1].str() : "";
}

// In these raw strings \n is two characters, a JSON escape, and not a line break. The single
// quotes around Enter test the shell quoting of the preview, and the accented letters must come
// through as UTF-8.
const std::string kReport =
    R"({"timestamp":"2025-03-14T09:26:53.589Z",)"
    R"("verificacion_equipos":{"teclado":{"estado":"defectuoso",)"
    R"("problema":"La tecla 'Enter' no responde\nRatón también","obligatorio":true}},)"
    R"("resumen":{"total_componentes":5}})";

// Compared byte for byte with the request, so it also fixes the order of the members and the
// compact form: the report's own members first, as they came, then the two probe answers.
const std::string kSentBody =
    R"({"timestamp":"2025-03-14T09:26:53.589Z",)"
    R"("verificacion_equipos":{"teclado":{"estado":"defectuoso",)"
    R"("problema":"La tecla 'Enter' no responde\nRatón también","obligatorio":true}},)"
    R"("resumen":{"total_componentes":5},"migasfree_cid":"CID-0042","usuario_grafico":"ana.garcia"})";

// The same report with its answers, indented by two spaces. The escape in "problema" stays an
// escape and the accents stay letters; the final line break belongs to the expected output.
const std::string kPayloadLine = R"([DEBUG] Payload: {
  "timestamp": "2025-03-14T09:26:53.589Z",
  "verificacion_equipos": {
    "teclado": {
      "estado": "defectuoso",
      "problema": "La tecla 'Enter' no responde\nRatón también",
      "obligatorio": true
    }
  },
  "resumen": {
    "total_componentes": 5
  },
  "migasfree_cid": "CID-0042",
  "usuario_grafico": "ana.garcia"
}
)";

// Gives each test its own report, probe programs and data directory, so that the reports one test
// leaves in the outbox cannot be counted by another.
class SubmitCommand : public testing::Test {
 protected:
  // dir_ is already constructed when this body runs, although it is declared at the end of the
  // class. A test that needs other probes or another report overwrites or removes these files
  // before it calls run().
  SubmitCommand() {
    bq::test::write_script(cid_program(), "echo CID-0042");
    std::filesystem::create_directory(dir_.file("bin"));
    bq::test::write_script(dir_.file("bin/bq-usuario-grafico"), "echo ana.garcia");
    bq::test::write_file(report_file(), kReport);
  }

  std::string cid_program() const { return dir_.file("migasfree-cid"); }
  std::string report_file() const { return dir_.file("report.json"); }
  // The line that names the one report kept in the private data directory.
  std::string kept_line() const {
    // Call this only after run(): it reads what the driver left in the outbox, whose file name the
    // test cannot know beforehand.
    const auto kept =
        bq::list_kept_reports(dir_.path() / "data" / "es.brumeko.equipment-check" / "outbox");
    // Any count but one gives a text the driver does not print, so the comparison in the caller
    // fails and shows how many reports were found.
    if (kept.size() != 1) return "(" + std::to_string(kept.size()) + " reports kept)";
    return "[ERROR] Report kept for a later delivery: " + kept[0].string() + "\n";
  }
  // The script's echo ends its answer with a line break, but the logged value has none: the answer
  // is shown trimmed.
  std::string cid_line() const {
    return "[DEBUG] " + cid_program() + " exit=exit status: 0 stdout='CID-0042' stderr=''\n";
  }

  // Runs the driver with the report URL, the extra arguments and environment
  // changes; the proxy variables of the test's own environment never reach it.
  ChildResult run(const std::optional<std::string>& api_url,
                  const std::vector<std::string>& arguments = {},
                  Environment environment = {}) const {
    // PATH holds only the test's own directory, so a bq-usuario-grafico installed on the machine
    // cannot answer in place of the script. An api_url without a value unsets BQ_API_URL, which is
    // not the same as setting it to an empty text.
    Environment full = {{"BQ_TEST_CID_PROGRAM", cid_program()},
                        {"PATH", dir_.file("bin")},
                        {"BQ_API_URL", api_url},
                        {"XDG_DATA_HOME", dir_.file("data")}};
    // REQUEST_METHOD is cleared with the proxy variables because its presence changes whether
    // http_proxy is followed.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      full[name] = std::nullopt;
    }
    // Applied last, so that a case can set again a variable cleared above, such as HTTP_PROXY, or
    // replace one of the defaults.
    for (const auto& [name, value] : environment) full[name] = value;
    std::vector<std::string> argv = {BQ_SUBMIT_DRIVER, report_file()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return bq::test::run_child(argv, full);
  }

  TempDir dir_;
};

// Compares the whole of standard output, which fixes the order of the lines too: probe, address,
// payload, success. A successful send must leave standard error empty.
TEST_F(SubmitCommand, SendsTheCompletedReportAndLogsSuccess) {
  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  const std::string url = server.url("/v1/report");
  const ChildResult result = run(url);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.out, cid_line() + "[DEBUG] Sending to: " + url + "\n" + kPayloadLine +
                            "[OK] Report sent successfully to " + url + "\n");
  EXPECT_EQ(result.err, "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(body_of(requests[0]), kSentBody);
}

TEST_F(SubmitCommand, DryRunPrintsThePreviewAndSendsNothing) {
  ScriptedServer server({{"*", answer(201, "Created")}});
  const std::string url = server.url("/v1/report");
  const ChildResult result = run(url, {"--dry-run"});
  EXPECT_TRUE(result.exited_with(0));
  std::string escaped_body = kSentBody;
  // Each single quote becomes four characters: close the quoted text, an escaped quote, open it
  // again. 'Enter' thus turns into '\''Enter'\''. The search goes on four characters later; from
  // any nearer it would find the quotes just inserted and never end.
  for (size_t at = escaped_body.find('\''); at != std::string::npos;
       at = escaped_body.find('\'', at + 4)) {
    escaped_body.replace(at, 1, "'\\''");
  }
  // The key cannot be known in advance, so it is read from the output, checked for its form and
  // then put into the expected text.
  const std::string key = previewed_key(result.out);
  EXPECT_TRUE(bq::is_idempotency_key(key)) << result.out;
  EXPECT_EQ(result.out, cid_line() + "[DRY-RUN] Would send to: " + url +
                            "\n"
                            "curl -X POST " +
                            url +
                            " \\\n"
                            "              -H 'Content-Type: application/json' \\\n"
                            "              -H '" +
                            kUserAgent +
                            "' \\\n"
                            "              -H 'Idempotency-Key: \"" +
                            key +
                            "\"' \\\n"
                            "              -d '" +
                            escaped_body + "'\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SubmitCommand, DryRunNeedsNoServerAndUsesTheDefaultUrlWhenUnset) {
  const ChildResult result = run(std::nullopt, {"--dry-run"});
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_NE(result.out.find("[DRY-RUN] Would send to: http://localhost:3001/v1/report\n"
                            "curl -X POST http://localhost:3001/v1/report \\\n"),
            std::string::npos)
      << result.out;
}

// Sends a report, previews the same one, then lets a real shell run the printed command with a
// curl that only records its arguments. The description is full of quotes and shell syntax, so an
// error in quoting would change the recorded body.
TEST_F(SubmitCommand, PrintedPreviewRunsAsTheRealSend) {
  const std::string description = "it's broken'; touch pwned; echo '$(touch pwned)";
  bq::test::write_file(report_file(), json{{"p", description}}.dump());
  ScriptedServer server({{"/v1/report?a=1&b=2", answer(201, "Created")}});
  const std::string url = server.url("/v1/report?a=1&b=2");

  const ChildResult sent = run(url);
  ASSERT_EQ(server.requests().size(), 1u);
  const ChildResult preview = run(url, {"--dry-run"});
  // Drops the log lines before the command. Without a command in the output, find gives npos and
  // substr throws, which fails the test.
  const std::string command = preview.out.substr(preview.out.find("curl -X POST"));

  // Writes a zero byte after each argument. Arguments cannot contain one, so spaces, quotes and
  // line breaks inside them cannot be taken for the end of an argument.
  bq::test::write_script(dir_.file("bin/curl"),
                         "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > \"" +
                             dir_.file("recorded") + "\"");
  // The test's directory comes first in PATH, so the shell finds the recording script before any
  // installed curl.
  const ChildResult shell = bq::test::run_child({"/bin/sh", "-c", command},
                                                {{"PATH", dir_.file("bin") + ":/usr/bin:/bin"}});
  ASSERT_TRUE(shell.exited_with(0)) << shell.err;
  // Built by count, since a string made from the literal "\0" would stop at the zero byte and be
  // empty.
  const std::string nul(1, '\0');
  // The same headers as the real send; each report has a key of its own.
  const json request = server.requests()[0];
  const std::string key = previewed_key(preview.out);
  EXPECT_NE("\"" + key + "\"", bq::test::header(request, "idempotency-key"));
  EXPECT_EQ("User-Agent: " + bq::test::header(request, "user-agent").value_or(""), kUserAgent);
  // "$@" leaves out the program's name, so the record starts at -X. The last argument has its zero
  // byte too. The body is taken from the real request, which ties the preview to what was sent.
  EXPECT_EQ(bq::test::read_file(dir_.file("recorded")),
            "-X" + nul + "POST" + nul + url + nul + "-H" + nul + "Content-Type: application/json" +
                nul + "-H" + nul + kUserAgent + nul + "-H" + nul + "Idempotency-Key: \"" + key +
                "\"" + nul + "-d" + nul + body_of(request) + nul);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("pwned")));
}

struct SwitchCase {
  const char* name;
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  bool dry_run;
};

class DryRunSwitch : public SubmitCommand, public testing::WithParamInterface<SwitchCase> {};

// Checks both sides of the switch: a preview must make no request, and an argument that only
// resembles the switch must not stop the send.
TEST_P(DryRunSwitch, OnlyTheExactArgumentPreviews) {
  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  const ChildResult result = run(server.url("/v1/report"), GetParam().arguments);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.out.find("[DRY-RUN] ") != std::string::npos, GetParam().dry_run) << result.out;
  EXPECT_EQ(server.requests().size(), GetParam().dry_run ? 0u : 1u);
}

// The argument must match whole and in lower case; its place among the extra arguments, its
// repetition and neighbours that are not valid UTF-8 make no difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunSwitch,
    testing::Values(SwitchCase{"anywhere_twice", {"x", "--dry-run", "y", "--dry-run"}, true},
                    SwitchCase{"beside_non_utf8", {"\xFF\xFE", "--dry-run"}, true},
                    SwitchCase{"other_case", {"--DRY-RUN"}, false},
                    SwitchCase{"with_value", {"--dry-run=1"}, false},
                    SwitchCase{"non_utf8_alone", {"\xFF--dry-run"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A send that did not end in success: the report is sent as usual, the
// lines on standard error say what happened, and no success line follows.
struct FailedSendCase {
  // The fields are filled by position in the table below. `kept` also decides whether the outbox
  // line is expected at the end of standard error.
  const char* name;
  friend void PrintTo(const FailedSendCase& c, std::ostream* os) { *os << c.name; }
  std::optional<json> route;  // the server's answer; nothing: no server at all
  std::string url;            // "SERVER" for the server's URL, "CLOSED" for a closed port
  Environment environment;
  std::string expected_err;  // "<url>" for the URL; followed by the kept line when `kept`
  bool kept;
};

class FailedSend : public SubmitCommand, public testing::WithParamInterface<FailedSendCase> {};

TEST_P(FailedSend, SaysWhyOnStandardError) {
  const FailedSendCase& c = GetParam();
  std::optional<ScriptedServer> server;
  // Started only when the case has a route. A case whose url is "SERVER" therefore needs one,
  // since the next lines use the server without checking that it exists.
  if (c.route) server.emplace(bq::test::Routes{{"/v1/report", *c.route}});
  std::string url = c.url;
  if (url == "SERVER") url = server->url("/v1/report");
  if (url == "CLOSED") url = "http://127.0.0.1:" + std::to_string(bq::test::closed_port()) + "/r";
  std::string expected_err = c.expected_err;
  // The real address, port included, is known only now. The search resumes after the inserted URL,
  // so its text is not scanned again.
  for (size_t at = expected_err.find("<url>"); at != std::string::npos;
       at = expected_err.find("<url>", at + url.size())) {
    expected_err.replace(at, 5, url);
  }

  const ChildResult result = run(url, {}, c.environment);

  EXPECT_TRUE(result.exited_with(0));
  // The leading line break requires that the address is logged after an earlier line, not at the
  // very start.
  EXPECT_NE(result.out.find("\n[DEBUG] Sending to: " + url + "\n[DEBUG] Payload: {\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("[OK]"), std::string::npos) << result.out;
  // The comparison is exact, so when `kept` is false a line about a kept report would fail the
  // test as well.
  EXPECT_EQ(result.err, expected_err + (c.kept ? kept_line() : ""));
}

// A 404 is not kept for later, while a 500, a timeout, a refused connection and an unusable URL
// are. The empty URL is set, not unset, so the default address does not replace it.
// BQ_TEST_HEAD_LIMIT_MS cuts the wait for the hanging server to half a second.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSend,
    testing::Values(
        FailedSendCase{"not_found_with_empty_body",
                       answer(404, "Not Found"),
                       "SERVER",
                       {},
                       "[ERROR] Server responded with status: 404 Not Found\n"
                       "[ERROR] Response body: \n",
                       false},
        FailedSendCase{"server_error_with_multi_line_body",
                       answer(500, "Internal Server Error", "Traceback:\n  line 1\nboom"),
                       "SERVER",
                       {},
                       "[ERROR] Server responded with status: 500 Internal Server Error\n"
                       "[ERROR] Response body: Traceback:\n  line 1\nboom\n",
                       true},
        FailedSendCase{"empty_url_is_a_builder_error",
                       std::nullopt,
                       "",
                       {},
                       "[ERROR] Failed to send report: builder error: relative URL without a "
                       "base\n",
                       true},
        FailedSendCase{"server_that_never_answers_times_out",
                       json{{"mode", "hang"}},
                       "SERVER",
                       {{"BQ_TEST_HEAD_LIMIT_MS", "500"}},
                       "[ERROR] Failed to send report: error sending request for url (<url>): "
                       "operation timed out\n",
                       true},
        FailedSendCase{"unreachable_server",
                       std::nullopt,
                       "CLOSED",
                       {},
                       "[ERROR] Failed to send report: error sending request for url (<url>): "
                       "error trying to connect: tcp connect error: Connection refused (os "
                       "error 111)\n",
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// With both scripts removed and PATH holding nothing else, neither probe can start. Each gives one
// error line, the identifier falls back to an empty text and the user to a fixed name, and the
// report is still sent.
TEST_F(SubmitCommand, ProbesThatCannotStartGiveTheirFallbacks) {
  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  std::filesystem::remove(cid_program());
  std::filesystem::remove(dir_.file("bin/bq-usuario-grafico"));
  bq::test::write_file(report_file(), R"({"resumen":{}})");
  const ChildResult result = run(server.url("/v1/report"));
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.err,
            "[ERROR] " + cid_program() + " not found: No such file or directory (os error 2)\n" +
                "[ERROR] bq-usuario-grafico not found: No such file or directory (os error 2)\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(body_of(server.requests()[0]),
            R"({"resumen":{},"migasfree_cid":"","usuario_grafico":"MOCK_USER_ZUMELDA"})");
}

// The probe answers are added as members of an object; an array has none, so it must arrive as it
// was written.
TEST_F(SubmitCommand, ArrayIsSentUnchanged) {
  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  bq::test::write_file(report_file(), R"([{"a":1},"Ratón"])");
  const ChildResult result = run(server.url("/v1/report"));
  EXPECT_TRUE(result.exited_with(0));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(body_of(server.requests()[0]), R"([{"a":1},"Ratón"])");
}

// The test replaces a value only when it is exactly "PROXY"; other values, blanks among them,
// reach the driver as they stand.
struct ProxyEnvironmentCase {
  const char* name;
  friend void PrintTo(const ProxyEnvironmentCase& c, std::ostream* os) { *os << c.name; }
  Environment environment;  // "PROXY" stands for the proxy's URL
  bool through_proxy;
};

class SubmitThroughProxy : public SubmitCommand,
                           public testing::WithParamInterface<ProxyEnvironmentCase> {};

// Both servers answer 201, so the success line alone does not tell which way the report went. The
// request counts do: one server must have received it and the other nothing.
TEST_P(SubmitThroughProxy, FollowsTheProxyVariables) {
  ScriptedServer origin({{"/v1/report", answer(201, "Created")}});
  ScriptedServer proxy({{"*", answer(201, "Created")}});
  Environment environment = GetParam().environment;
  // Works on a copy of the case's environment, by reference so that the replacement stays in it. A
  // variable without a value compares unequal and is left alone.
  for (auto& [name, value] : environment) {
    if (value == "PROXY") value = proxy.url("");
  }
  const ChildResult result = run(origin.url("/v1/report"), {}, environment);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_NE(result.out.find("[OK] Report sent successfully to "), std::string::npos) << result.err;
  EXPECT_EQ(proxy.requests().size(), GetParam().through_proxy ? 1u : 0u);
  EXPECT_EQ(origin.requests().size(), GetParam().through_proxy ? 0u : 1u);
}

// REQUEST_METHOD marks a CGI program, where a request's own Proxy header arrives as HTTP_PROXY;
// the plain http_proxy setting is then ignored. NO_PROXY names the address of the origin server,
// so the report goes there directly. A value of blanks counts as no proxy.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitThroughProxy,
    testing::Values(ProxyEnvironmentCase{"http_proxy_upper", {{"HTTP_PROXY", "PROXY"}}, true},
                    ProxyEnvironmentCase{"all_proxy", {{"ALL_PROXY", "PROXY"}}, true},
                    ProxyEnvironmentCase{"no_proxy_bypasses",
                                         {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1"}},
                                         false},
                    ProxyEnvironmentCase{"cgi_request_ignores_http_proxy",
                                         {{"http_proxy", "PROXY"}, {"REQUEST_METHOD", "POST"}},
                                         false},
                    ProxyEnvironmentCase{"blank_value_ignored", {{"HTTP_PROXY", "  "}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
