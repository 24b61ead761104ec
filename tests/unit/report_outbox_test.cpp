// The outbox of reports kept for a later delivery: keeping (atomic, bounded),
// listing, the policy of which outcomes keep, and one delivery round against
// the scripted HTTP server on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>

#include "report/outbox.hpp"
#include "report/outbox_delivery.hpp"
#include "report/outbox_keeping.hpp"
#include "report_test_support.hpp"
#include "support/process_state.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using bq::test::answer;
using bq::test::body_of;
using bq::test::names_in;
using bq::test::read_file;
using bq::test::ScriptedServer;
using bq::test::TempDir;
using nlohmann::json;

class Outbox : public testing::Test {
 protected:
  // The data directory does not exist at the start: the first keep has to make it and the outbox
  // below it. A test that writes into the outbox before any keep must create the directory itself.
  fs::path outbox() const { return bq::outbox_directory(dir_.path() / "data"); }
  fs::path keep(const std::string& body) {
    auto outcome = bq::keep_report(outbox(), body);
    EXPECT_TRUE(std::holds_alternative<bq::KeptReport>(outcome));
    return std::get<bq::KeptReport>(outcome).path;
  }

  TempDir dir_;
};

TEST_F(Outbox, KeepsEachBodyByteForByteOldestFirst) {
  // The bodies hold what a parse and rewrite could change: a letter of two bytes in UTF-8, an
  // escaped newline that must stay two characters, and an array in place of an object.
  const std::vector<std::string> bodies = {R"({"a":"Ratón"})", "{\"b\":\"x\\ny\"}", "[1,2]"};
  std::vector<fs::path> kept;
  for (const auto& body : bodies) kept.push_back(keep(body));

  EXPECT_EQ(bq::list_kept_reports(outbox()), kept);
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_TRUE(bq::is_kept_report_name(kept[i].filename().string())) << kept[i];
    EXPECT_EQ(read_file(kept[i]), bodies[i]);
    EXPECT_EQ(fs::status(kept[i]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(fs::status(outbox()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(names_in(outbox()).size(), bodies.size());  // no temporary file stays
}

TEST_F(Outbox, ACrashBeforeTheRenameLeavesNoPartOfTheReport) {
  // The keeping runs in a child because the crash has to end a whole process: _exit runs no
  // destructors and no cleanup, so the temporary file stays behind for the parent to find.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    bq::KeepSeams seams;
    seams.before_rename = [] { _exit(7); };  // as if the power went here
    bq::keep_report(outbox(), R"({"half":"written"})", {}, seams);
    // Reached only if the seam did not run; status 0 instead of 7 then fails the check below.
    // _exit rather than a return keeps the child from going on with the other tests and from
    // running destructors, such as that of dir_, on what the parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

  EXPECT_TRUE(bq::list_kept_reports(outbox()).empty());
  for (const auto& name : names_in(outbox())) {
    EXPECT_EQ(name[0], '.') << name;  // only the hidden temporary file
  }
  // The next report is kept as usual beside the leftover, which goes once
  // it is old enough that no keeping can still be writing it.
  keep("{}");
  EXPECT_EQ(bq::list_kept_reports(outbox()).size(), 1u);
  EXPECT_EQ(names_in(outbox()).size(), 2u);
  // The leftover is only moments old here, so an age of one hour must not touch it. Two names
  // remain: the leftover and the report.
  bq::remove_abandoned_files(outbox(), std::chrono::hours(1));
  EXPECT_EQ(names_in(outbox()).size(), 2u);
  for (const auto& name : names_in(outbox())) {
    if (name[0] == '.') {
      // Moves the leftover's modification time two hours back instead of waiting. The second call,
      // with the same age of one hour, then removes it and leaves the report, whose name has no
      // leading dot.
      fs::last_write_time(outbox() / name,
                          fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
  }
  bq::remove_abandoned_files(outbox(), std::chrono::hours(1));
  EXPECT_EQ(names_in(outbox()),
            std::vector<std::string>{bq::list_kept_reports(outbox())[0].filename().string()});
}

TEST_F(Outbox, TheHundredAndFirstReportDropsTheOldest) {
  std::vector<fs::path> kept;
  for (size_t i = 0; i < bq::kOutboxCapacity; ++i) kept.push_back(keep(std::to_string(i)));
  const auto outcome = bq::keep_report(outbox(), "newest");
  const auto& newest = std::get<bq::KeptReport>(outcome);

  EXPECT_EQ(newest.dropped, std::vector<fs::path>{kept.front()});
  const auto reports = bq::list_kept_reports(outbox());
  ASSERT_EQ(reports.size(), bq::kOutboxCapacity);
  // kept[0] is gone, so the oldest is now kept[1], and the count is back at the capacity: one in,
  // one out.
  EXPECT_EQ(reports.front(), kept[1]);
  EXPECT_EQ(reports.back(), newest.path);
  EXPECT_FALSE(fs::exists(kept.front()));
}

TEST_F(Outbox, OnlyRegularFilesWithReportNamesAreListed) {
  const fs::path report = keep("{}");
  // These two have good names but are of the wrong kind: a directory, and a link to the real
  // report, which would be listed twice if links were followed.
  fs::create_directories(outbox() / "0000000007-20261215T103412Z.json");
  fs::create_symlink(report, outbox() / "0000000008-20261215T103412Z.json");
  // Each name breaks the pattern in its own way: no number at all, something after .json, no time,
  // the temporary prefix, a letter among the digits, a blank where the T belongs.
  for (const char* name :
       {"notes.txt", "0000000009-20261215T103412Z.json.bak", "42.json", ".keep-abcdef",
        "000000000A-20261215T103412Z.json", "0000000010-20261215 103412Z.json"}) {
    bq::test::write_file(outbox() / name, "{}");
  }
  EXPECT_EQ(bq::list_kept_reports(outbox()), std::vector<fs::path>{report});
  EXPECT_TRUE(bq::list_kept_reports(dir_.path() / "missing").empty());
}

TEST_F(Outbox, KeepingFailsWithAReasonWhenTheDirectoryCannotBeMade) {
  // A regular file stands where a directory is needed, so the creation fails for any user, even
  // root, whom permission bits would not stop.
  bq::test::write_file(dir_.path() / "data", "a file where the data directory should be");
  const auto outcome = bq::keep_report(outbox(), "{}");
  ASSERT_TRUE(std::holds_alternative<bq::KeepFailure>(outcome));
  EXPECT_NE(std::get<bq::KeepFailure>(outcome).reason.find("cannot create"), std::string::npos);
}

struct PolicyCase {
  const char* name;
  friend void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }
  bq::HttpOutcome outcome;
  bool keep;
};

class KeepPolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(KeepPolicy, KeepsWhatMaySucceedLater) {
  EXPECT_EQ(bq::is_worth_keeping(GetParam().outcome), GetParam().keep);
}

bq::HttpOutcome status(long code) { return bq::HttpResponse{code, std::nullopt}; }

// Of the 4xx codes here only 408, 425 and 429 are kept; of the 5xx both ends of the range, 500 and
// 599, with 600 just outside. A failure without any answer is kept too, even the one for an
// unusable URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepPolicy,
    testing::Values(
        PolicyCase{"no_answer", bq::HttpFailure{"error sending request", "u", "timed out"}, true},
        PolicyCase{"unusable_url", bq::HttpFailure{"builder error", std::nullopt, "x"}, true},
        PolicyCase{"request_timeout_408", status(408), true},
        PolicyCase{"too_early_425", status(425), true},
        PolicyCase{"too_many_requests_429", status(429), true},
        PolicyCase{"server_error_500", status(500), true},
        PolicyCase{"unavailable_503", status(503), true},
        PolicyCase{"last_of_5xx_599", status(599), true}, PolicyCase{"ok_200", status(200), false},
        PolicyCase{"created_201", status(201), false},
        PolicyCase{"unfollowed_redirect_302", status(302), false},
        PolicyCase{"bad_request_400", status(400), false},
        PolicyCase{"not_found_404", status(404), false},
        PolicyCase{"conflict_409", status(409), false},
        PolicyCase{"too_large_413", status(413), false},
        PolicyCase{"beyond_5xx_600", status(600), false}),
    [](const auto& info) { return std::string(info.param.name); });

// One round in this process, with its lines captured.
class DeliveryRound : public Outbox {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // The result holds standard output first and standard error second. left receives how many
  // reports remain and may be null where a test does not ask.
  std::pair<std::string, std::string> deliver(const std::string& url, size_t* left = nullptr) {
    bq::RoundSettings settings;
    settings.url = url;
    bq::test::OutputCapture capture;
    const size_t remaining = bq::deliver_kept_reports(outbox(), settings);
    if (left) *left = remaining;
    return capture.finish();
  }
};

TEST_F(DeliveryRound, SendsOldestFirstByteForByteAndEmptiesTheOutbox) {
  const fs::path first = keep(R"({"n":1,"p":"Ratón"})");
  const fs::path second = keep(R"({"n":2})");
  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  const std::string url = server.url("/v1/report");
  // A start value that a round over two reports cannot return, so the 0 checked below must have
  // been written by it.
  size_t left = 99;
  const auto [out, err] = deliver(url, &left);

  EXPECT_EQ(out, "[OK] Kept report " + first.string() + " sent successfully to " + url +
                     "\n[OK] Kept report " + second.string() + " sent successfully to " + url +
                     "\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(left, 0u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body_of(requests[0]), R"({"n":1,"p":"Ratón"})");
  EXPECT_EQ(body_of(requests[1]), R"({"n":2})");
  EXPECT_EQ(bq::test::header(requests[0], "content-type"), "application/json");
  EXPECT_TRUE(bq::list_kept_reports(outbox()).empty());
}

TEST_F(DeliveryRound, ARefusedReportMovesToRefusedAndIsNeverSentAgain) {
  const fs::path report = keep(R"({"n":1})");
  ScriptedServer server({{"/v1/report", answer(400, "Bad Request")}});
  const std::string url = server.url("/v1/report");
  const fs::path refused = outbox() / "refused" / report.filename();
  size_t left = 99;

  EXPECT_EQ(deliver(url, &left).second, "[ERROR] Kept report " + report.string() +
                                            " refused with status: 400 Bad Request; moved to " +
                                            refused.string() + "\n");
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(read_file(refused), R"({"n":1})");

  // The refused subdirectory is not part of the queue, so a second round finds nothing to do: no
  // line on either stream, and the server still has one request.
  EXPECT_EQ(deliver(url), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(server.requests().size(), 1u);
}

struct StopCase {
  const char* name;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
  int status;  // 0: nothing listens
  const char* reason;
};

class RoundStops : public DeliveryRound, public testing::WithParamInterface<StopCase> {};

TEST_P(RoundStops, AtTheFirstReportThatMaySucceedLater) {
  const fs::path first = keep(R"({"n":1})");
  keep(R"({"n":2})");
  // Stays empty for status 0, where the URL points at a closed port. Otherwise the server is built
  // in place and its own URL replaces that one.
  std::optional<ScriptedServer> server;
  std::string url = "http://127.0.0.1:" + std::to_string(bq::test::closed_port()) + "/v1/report";
  if (GetParam().status != 0) {
    server.emplace(bq::test::Routes{{"/v1/report", answer(GetParam().status, GetParam().reason)}});
    url = server->url("/v1/report");
  }
  size_t left = 0;
  const auto [out, err] = deliver(url, &left);

  EXPECT_EQ(out, "");
  // The rest of the line depends on the kind of failure, so only its start and its single newline
  // are compared in all the cases.
  const std::string head = "[ERROR] Kept report " + first.string() + " not sent: ";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  if (server) {
    EXPECT_NE(err.find("server responded with status: " + std::to_string(GetParam().status)),
              std::string::npos);
    EXPECT_EQ(server->requests().size(), 1u);
  }
  // The round ends at the first failure: one line, and both reports still counted, the one that
  // failed and the one not tried.
  EXPECT_EQ(left, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundStops,
                         testing::Values(StopCase{"no_answer", 0, ""},
                                         StopCase{"unavailable", 503, "Service Unavailable"},
                                         StopCase{"too_many_requests", 429, "Too Many Requests"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeliveryRound, LeavesEmptyAndUnreadableFilesAlone) {
  fs::create_directories(outbox());
  const fs::path empty = outbox() / "0000000001-20261215T103412Z.json";
  bq::test::write_file(empty, "");
  const fs::path report = keep(R"({"n":2})");
  // A report name on something that cannot be read as a file.
  fs::create_directories(outbox() / "0000000000-20261215T103412Z.json");
  ScriptedServer server({{"/v1/report", answer(200, "OK")}});
  size_t left = 0;
  deliver(server.url("/v1/report"), &left);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(body_of(requests[0]), R"({"n":2})");
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(report));
  // Only the empty file counts as left: the directory has a report's name but is not a regular
  // file, so the listing passes over it.
  EXPECT_EQ(left, 1u);
}

TEST_F(DeliveryRound, ADryRunNamesTheReportsAndSendsNothing) {
  const fs::path report = keep(R"({"n":1})");
  ScriptedServer server({{"/v1/report", answer(200, "OK")}});
  bq::RoundSettings settings;
  settings.url = server.url("/v1/report");
  settings.dry_run = true;
  bq::test::OutputCapture capture;
  // The return value is the number of reports still waiting, and a dry run takes none away.
  EXPECT_EQ(bq::deliver_kept_reports(outbox(), settings), 1u);
  EXPECT_EQ(capture.finish().first,
            "[DRY-RUN] Would send kept report " + report.string() + " to " + settings.url + "\n");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
