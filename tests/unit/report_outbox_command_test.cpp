// Keeping and delivering in whole processes: the command "submit_form" run
// by the test driver keeps what it could not deliver, and the real program
// with "--send-pending" delivers it, without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "report/outbox.hpp"
#include "report_test_support.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using bq::test::answer;
using bq::test::body_of;
using bq::test::ChildResult;
using bq::test::ScriptedServer;
using bq::test::TempDir;
using nlohmann::json;
using Environment = bq::test::EnvironmentChanges;

// In this raw string "\n" is a JSON escape of two characters, not a line break. kSentBody is the
// same text with two members appended, whose values are what the fixture's scripts print. Tests
// compare it byte for byte, so member order and escapes count.
const std::string kReport = R"({"resumen":{"p":"La tecla 'Enter' no responde\nRatón"}})";
const std::string kSentBody = R"({"resumen":{"p":"La tecla 'Enter' no responde\nRatón"},)"
                              R"("migasfree_cid":"CID-0042","usuario_grafico":"ana.garcia"})";

// A URL where the connection is refused, which stands for a server that is down.
std::string closed_url() {
  return "http://127.0.0.1:" + std::to_string(bq::test::closed_port()) + "/v1/report";
}

// Gives each test its own temporary tree with the input report, the two helper scripts and the
// data directory. The child programs reach these through environment(), while the tests inspect or
// fill the same outbox directly through kept() and keep(). googletest builds a new fixture object
// for each test, so no outbox is shared between tests.
class OutboxCommand : public testing::Test {
 protected:
  // The first script is found through its full path in BQ_TEST_CID_PROGRAM, the second by its name
  // through PATH, so its file name must stay as it is.
  OutboxCommand() {
    bq::test::write_script(dir_.file("migasfree-cid"), "echo CID-0042");
    fs::create_directory(dir_.file("bin"));
    bq::test::write_script(dir_.file("bin/bq-usuario-grafico"), "echo ana.garcia");
    bq::test::write_file(dir_.file("report.json"), kReport);
  }

  // Must agree with where the programs put their outbox below XDG_DATA_HOME, which environment()
  // sets to "data". The constructor does not create the directory.
  fs::path outbox() const { return dir_.path() / "data" / "es.brumeko.equipment-check" / "outbox"; }

  // The environment of both programs: a private data directory, no display,
  // no proxies of the test's own environment.
  Environment environment(const std::optional<std::string>& api_url) const {
    // nullopt stands for a variable that is removed, not set to an empty string. PATH is replaced
    // as a whole, so the children find only what is in "bin".
    Environment changes = {{"BQ_TEST_CID_PROGRAM", dir_.file("migasfree-cid")},
                           {"PATH", dir_.file("bin")},
                           {"BQ_API_URL", api_url},
                           {"XDG_DATA_HOME", dir_.file("data")},
                           {"HOME", dir_.file("home")},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt}};
    // Proxy variables exist in both spellings, and one left over could send the requests past the
    // test's own server.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      changes[name] = std::nullopt;
    }
    return changes;
  }

  ChildResult submit(const std::string& api_url, const std::vector<std::string>& arguments = {},
                     Environment extra = {}) const {
    Environment changes = environment(api_url);
    // Applied last, so a test can override or remove what environment() has set.
    for (const auto& [name, value] : extra) changes[name] = value;
    std::vector<std::string> argv = {BQ_SUBMIT_DRIVER, dir_.file("report.json")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return bq::test::run_child(argv, changes);
  }

  // Runs the real program, whereas submit() runs the test driver. Both get the same environment
  // and therefore work on the same outbox.
  ChildResult send_pending(const std::string& api_url) const {
    return bq::test::run_child({BQ_PROGRAM, "--send-pending"}, environment(api_url));
  }

  std::vector<fs::path> kept() const { return bq::list_kept_reports(outbox()); }

  // Puts a body into the outbox without a child process, exactly as given and without the two
  // added members. The fatal assertion leaves only this helper, not the test that called it.
  void keep(const std::string& body) const {
    ASSERT_TRUE(std::holds_alternative<bq::KeptReport>(bq::keep_report(outbox(), body)));
  }

  TempDir dir_;
};

// One submission and whether its report must be in the outbox afterwards. The reason phrase is
// both sent by the server and expected in the error line.
struct KeepCase {
  const char* name;
  friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
  int status;  // 0: nothing listens
  const char* reason;
  std::vector<std::string> arguments;
  bool kept;
};

// OutboxCommand already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class KeepAfterSubmit : public OutboxCommand, public testing::WithParamInterface<KeepCase> {};

TEST_P(KeepAfterSubmit, KeepsTheExactBodyOnlyWhenALaterTryMaySucceed) {
  // Stays empty for status 0; the URL then remains the closed one, and the checks below use the
  // optional to tell the two kinds of failure apart.
  std::optional<ScriptedServer> server;
  std::string url = closed_url();
  if (GetParam().status != 0) {
    server.emplace(bq::test::Routes{{"/v1/report", answer(GetParam().status, GetParam().reason)}});
    url = server->url("/v1/report");
  }
  const ChildResult result = submit(url, GetParam().arguments);
  // A submission that could not be delivered still exits with 0; only standard error and the
  // outbox tell the difference.
  EXPECT_TRUE(result.exited_with(0));

  if (!GetParam().kept) {
    EXPECT_TRUE(kept().empty());
    // "kept" also occurs in the "Report not kept" line, so this excludes both messages.
    EXPECT_EQ(result.err.find("kept"), std::string::npos) << result.err;
    return;
  }
  ASSERT_EQ(kept().size(), 1u) << result.err;
  const fs::path report = kept()[0];
  // What is kept is the complete body as sent, with the two members already added, so a later
  // delivery need not run the scripts again.
  EXPECT_EQ(bq::test::read_file(report), kSentBody);
  if (server) {
    EXPECT_EQ(body_of(server->requests().at(0)), kSentBody);
  }
  // The specified lines come first, unchanged; the extra line names the file.
  const std::string tail = "[ERROR] Report kept for a later delivery: " + report.string() + "\n";
  // Fatal because the subtraction below is unsigned: with a shorter text it would wrap around and
  // substr would throw.
  ASSERT_GE(result.err.size(), tail.size());
  EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
  const std::string before = result.err.substr(0, result.err.size() - tail.size());
  if (server) {
    EXPECT_EQ(before, "[ERROR] Server responded with status: " + std::to_string(GetParam().status) +
                          " " + GetParam().reason + "\n[ERROR] Response body: \n");
  } else {
    // rfind with position 0 can match only at the start, so this is a prefix check. The rest of
    // the line depends on the port and is left open.
    EXPECT_EQ(before.rfind("[ERROR] Failed to send report: error sending request for url (", 0), 0u)
        << before;
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1);
  }
}

// A refused connection, 500 and 429 may pass, so the report is kept. 404 is a refusal and 201 a
// delivery, so there is nothing to keep. dry_run uses the closed port like the first case, and
// still nothing is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAfterSubmit,
    testing::Values(KeepCase{"closed_port", 0, "", {}, true},
                    KeepCase{"server_error_500", 500, "Internal Server Error", {}, true},
                    KeepCase{"too_many_requests_429", 429, "Too Many Requests", {}, true},
                    KeepCase{"not_found_404", 404, "Not Found", {}, false},
                    KeepCase{"created_201", 201, "Created", {}, false},
                    KeepCase{"dry_run", 0, "", {"--dry-run"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class KeepAfterUnfollowedRedirect : public OutboxCommand,
                                    public testing::WithParamInterface<std::string> {};

// A redirect that cannot be followed counts as a failed delivery, not as a refusal by the server,
// so the report stays for a later try. The checked prefix ends at "redirect to a " because the
// texts for a foreign scheme and for an invalid Location part ways there.
TEST_P(KeepAfterUnfollowedRedirect, KeepsTheReport) {
  ScriptedServer server(
      {{"/v1/report",
        answer(302, "Found", "", json::array({json::array({"Location", GetParam()})}))}});
  const std::string url = server.url("/v1/report");
  const ChildResult result = submit(url);
  EXPECT_TRUE(result.exited_with(0));
  ASSERT_EQ(kept().size(), 1u) << result.err;
  EXPECT_TRUE(
      result.err.starts_with("[ERROR] Failed to send report: error following redirect for "
                             "url (" +
                             url + "): redirect to a "))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Locations, KeepAfterUnfollowedRedirect,
                         testing::Values("file:///etc/passwd", "ftp://127.0.0.1/r",
                                         "http://[::1/r"));

// Both variables have to go, because by the XDG convention HOME supplies the default when
// XDG_DATA_HOME is missing.
TEST_F(OutboxCommand, WithoutADataDirectoryNothingIsKeptAndOneLineSaysSo) {
  const ChildResult result =
      submit(closed_url(), {}, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_TRUE(result.exited_with(0));
  // Drops the first line, which reports the failed delivery, and requires the rest to be exactly
  // this one line.
  EXPECT_EQ(result.err.substr(result.err.find('\n') + 1),
            "[ERROR] Report not kept: there is no data directory\n");
  EXPECT_FALSE(fs::exists(outbox()));
}

TEST_F(OutboxCommand, TheHundredAndFirstReportDropsTheOldestWithALine) {
  for (size_t i = 0; i < bq::kOutboxCapacity; ++i) keep(json{{"n", i}}.dump());
  // Read before the submission, which is what removes this file. kept() lists the oldest report
  // first, so the new one is expected at the back.
  const fs::path oldest = kept().front();
  const ChildResult result = submit(closed_url());
  EXPECT_TRUE(result.exited_with(0));
  const auto reports = kept();
  ASSERT_EQ(reports.size(), bq::kOutboxCapacity);
  EXPECT_EQ(bq::test::read_file(reports.back()), kSentBody);
  // The new report is announced before the dropped one, in two adjacent lines.
  EXPECT_NE(result.err.find("[ERROR] Report kept for a later delivery: " + reports.back().string() +
                            "\n[ERROR] Outbox full: dropped the oldest kept report " +
                            oldest.string() + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(oldest));
}

TEST_F(OutboxCommand, SendPendingDeliversWithoutADisplayOldestFirst) {
  // Kept by two submissions while the server was down.
  const std::string down = closed_url();
  ASSERT_TRUE(submit(down).exited_with(0));
  // submit() passes the same path each time, so rewriting the file gives the second submission a
  // different body to tell the order by.
  bq::test::write_file(dir_.file("report.json"), R"({"second":true})");
  ASSERT_TRUE(submit(down).exited_with(0));
  const std::vector<fs::path> reports = kept();
  ASSERT_EQ(reports.size(), 2u);
  // As if the wait that the failed submits set had passed.
  fs::remove(outbox() / "delivery-pace");

  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  const std::string url = server.url("/v1/report");
  const ChildResult result = send_pending(url);
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  // The complete output is compared, so the order of the two lines and the absence of any other
  // line are checked as well.
  EXPECT_EQ(result.out, "[DEBUG] BQ_API_URL = " + url + "\n[OK] Kept report " +
                            reports[0].string() + " sent successfully to " + url +
                            "\n[OK] Kept report " + reports[1].string() + " sent successfully to " +
                            url + "\n");
  EXPECT_EQ(result.err, "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body_of(requests[0]), kSentBody);
  EXPECT_EQ(body_of(requests[1]),
            R"({"second":true,"migasfree_cid":"CID-0042","usuario_grafico":"ana.garcia"})");
  EXPECT_TRUE(kept().empty());
}

TEST_F(OutboxCommand, SendPendingEndsWithOneWhileReportsRemain) {
  keep(R"({"n":1})");
  const ChildResult result = send_pending(closed_url());
  // Exit status 1 tells the caller that something is still waiting, here because the connection
  // was refused and the report stayed.
  EXPECT_TRUE(result.exited_with(1));
  EXPECT_EQ(kept().size(), 1u);
  // An empty outbox, or none at all, is a success.
  fs::remove_all(outbox());
  // The URL is closed here too, so success shows that the status depends on what remains in the
  // outbox, not on reaching the server.
  EXPECT_TRUE(send_pending(closed_url()).exited_with(0));
}

TEST_F(OutboxCommand, TwoSendPendingAtOnceSendEachReportOnce) {
  constexpr int kReports = 6;
  for (int i = 0; i < kReports; ++i) keep(json{{"n", i}}.dump());
  // Slow answers, so that the two rounds overlap.
  ScriptedServer server({{"/v1/report", json{{"status", 201}, {"delay_ms", 150}}}});
  const std::string url = server.url("/v1/report");

  // Close-on-exec keeps this extra descriptor itself from staying open in the programs that are
  // started. The parent closes its copy once both children have theirs.
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<int> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(
        bq::test::start_child({BQ_PROGRAM, "--send-pending"}, quiet, quiet, environment(url)));
  }
  close(quiet);
  // Both children must have ended before the requests are read, or the list could be incomplete.
  for (int pid : children) {
    const int status = bq::test::wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> bodies;
  for (const auto& request : server.requests()) bodies.push_back(body_of(request));
  std::vector<std::string> expected;
  for (int i = 0; i < kReports; ++i) expected.push_back(json{{"n", i}}.dump());
  // One comparison covers three rules: a report sent twice would lengthen the list, a lost one
  // would shorten it, and a wrong order would differ.
  EXPECT_EQ(bodies, expected);
  EXPECT_TRUE(kept().empty());
}

// What a round must take out of the queue without sending it, and where it goes.
struct OutOfQueueCase {
  const char* name;
  friend void PrintTo(const OutOfQueueCase& c, std::ostream* os) { *os << c.name; }
  std::uintmax_t sparse_size;  // 0: a real report the server refuses
  bool refused_is_a_file;      // then it is set aside in the outbox
  std::string reason;          // in the line, after "Kept report <file> "
};

class OutOfTheQueue : public OutboxCommand, public testing::WithParamInterface<OutOfQueueCase> {};

TEST_P(OutOfTheQueue, GoesWithOneLineUnreadAndIsNeverSentAgain) {
  // An oversized file cannot come from keep(), so it gets a made-up name in the form of a kept
  // report. For the refused case the variable is overwritten with the name that keep() chose.
  fs::path report = outbox() / "0000000007-20261215T103412Z.json";
  fs::create_directories(outbox());
  if (GetParam().sparse_size != 0) {
    bq::test::write_file(report, "");
    fs::resize_file(report, GetParam().sparse_size);  // a hole: no disk is used
  } else {
    keep(R"({"n":1})");
    report = kept().at(0);
  }
  // An ordinary file takes the place of the "refused" directory, so moving a report into it fails
  // with "Not a directory" and the fallback name is used.
  if (GetParam().refused_is_a_file) bq::test::write_file(outbox() / "refused", "");
  ScriptedServer server({{"/v1/report", answer(400, "Bad Request")}});
  const std::string url = server.url("/v1/report");

  const ChildResult first = send_pending(url);
  // += appends to the file name without a separator, turning "x.json" into "x.json.refused". It
  // works on a temporary copy, so report keeps the original path for the messages below.
  const fs::path moved = GetParam().refused_is_a_file ? fs::path(report) += ".refused"
                                                      : outbox() / "refused" / report.filename();
  const std::string where = GetParam().refused_is_a_file
                                ? "set aside as " + moved.string() + " (cannot move " +
                                      report.string() + ": Not a directory (os error 20))"
                                : "moved to " + moved.string();
  // The report was not delivered, but it has left the queue. Nothing remains pending, so the round
  // ends with 0.
  EXPECT_TRUE(first.exited_with(0)) << first.err;
  EXPECT_EQ(first.err, "[ERROR] Kept report " + report.string() + " " + GetParam().reason + "; " +
                           where + "\n");
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_TRUE(kept().empty());
  // Never read into memory: the program alone takes some 20 MB.
  EXPECT_GT(first.peak_rss_kib, 0);
  // 100 MiB is far below the file's 1 GiB, so loading the file would go over it.
  EXPECT_LT(first.peak_rss_kib, 100 * 1024);

  // The second round must find nothing: neither the "refused" directory nor a file ending in
  // ".refused" may be taken for a kept report.
  const ChildResult second = send_pending(url);
  EXPECT_TRUE(second.exited_with(0)) << second.err;
  EXPECT_EQ(second.err, "");
  // Counts both rounds together. The refused report was sent once, in the first round; the
  // oversized file was never sent.
  EXPECT_EQ(server.requests().size(), GetParam().sparse_size == 0 ? 1u : 0u);
}

// The third case joins the other two conditions: a file set aside for its size must also fall back
// to the ".refused" name when the directory cannot be used.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfTheQueue,
    testing::Values(OutOfQueueCase{"a_gibibyte_file_is_refused_unread", 1ull << 30, false,
                                   "is larger than 2097152 bytes, more than any report"},
                    OutOfQueueCase{"refused_report_beside_a_file_named_refused", 0, true,
                                   "refused with status: 400 Bad Request"},
                    OutOfQueueCase{"a_gibibyte_file_beside_a_file_named_refused", 1ull << 30, true,
                                   "is larger than 2097152 bytes, more than any report"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
