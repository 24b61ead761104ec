// Pacing of delivery rounds across a fleet: idempotency keys, Retry-After,
// backoff through the clock seam, the check period's last report, and the
// journal's priorities. Against the scripted HTTP server on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <thread>

#include "common/file_descriptor.hpp"
#include "common/pipe_drain.hpp"
#include "report/delivery_pace.hpp"
#include "report/idempotency_key.hpp"
#include "report/last_report.hpp"
#include "report/outbox.hpp"
#include "report/outbox_delivery.hpp"
#include "report/retry_after.hpp"
#include "report_test_support.hpp"
#include "support/child_run.hpp"
#include "support/process_state.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bq::WallClock;
using bq::test::answer;
using bq::test::body_of;
using bq::test::ChildResult;
using bq::test::ScriptedServer;
using bq::test::TempDir;
using nlohmann::json;
using Environment = bq::test::EnvironmentChanges;

// 2026-12-15T07:30:00Z
const WallClock::time_point kNow = WallClock::from_time_t(1797319800);

std::string closed_url() {
  return "http://127.0.0.1:" + std::to_string(bq::test::closed_port()) + "/v1/report";
}

// "Tue, 15 Dec 2026 07:30:02 GMT"
std::string http_date(WallClock::time_point time) {
  const std::time_t seconds = WallClock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The key of a logged request without its quotes; "" unless it is quoted.
std::string key_of(const json& request) {
  // A missing header ends at the size test too. That test has to come first: a lone quote is both
  // front and back, and 1 - 2 would wrap in the length. For the text ab in quotes the size is 4,
  // and substr(1, 2) gives ab.
  const std::string value = bq::test::header(request, "idempotency-key").value_or("");
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return "";
  return value.substr(1, value.size() - 2);
}

// ---- keys

TEST(IdempotencyKey, IsARandomLowerCaseUuidVersionFour) {
  std::set<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    const auto key = bq::make_idempotency_key();
    ASSERT_TRUE(key);
    // The 4 that starts the third group is the UUID version; the 8, 9, a or b that starts the
    // fourth is its variant.
    EXPECT_TRUE(std::regex_match(
        *key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *key;
    EXPECT_TRUE(bq::is_idempotency_key(*key));
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 100u);
  // Among these are version 3 instead of 4, a 7 where the variant belongs, capitals, a hyphen
  // moved to the end with the length still 36, and a path. The path matters because a key becomes
  // part of the report's file name.
  for (const char* text :
       {"", "0f8e2c1a-6b7d-3e5f-9a1b-2c3d4e5f6a7b", "0f8e2c1a-6b7d-4e5f-7a1b-2c3d4e5f6a7b",
        "0F8E2C1A-6B7D-4E5F-9A1B-2C3D4E5F6A7B", "0f8e2c1a6b7d-4e5f-9a1b-2c3d4e5f6a7b-",
        "../../etc/passwd"}) {
    EXPECT_FALSE(bq::is_idempotency_key(text)) << text;
  }
}

// ---- Retry-After

struct RetryAfterCase {
  const char* name;
  friend void PrintTo(const RetryAfterCase& c, std::ostream* os) { *os << c.name; }
  std::string value;
  std::optional<WallClock::duration> wait;  // from kNow; nullopt: ignored
};

class RetryAfter : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfter, IsReadCappedOrIgnored) {
  const auto until = bq::retry_after_time(GetParam().value, kNow);
  if (!GetParam().wait) {
    EXPECT_EQ(until, std::nullopt);
  } else {
    ASSERT_TRUE(until);
    EXPECT_EQ(*until - kNow, *GetParam().wait);
  }
}

// Counted from kNow, 07:30:00 on 15 December 2026: the RFC 850 date has a two-digit year and lies
// 3600 s ahead; 1 December 2027 is 351 days ahead and comes down to 24 h; a number with more
// digits than 64 bits hold is capped too, not ignored. Zero, the present second and the past give
// no wait. 31 February must be rejected, not carried over into March as timegm would do.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfter,
    testing::Values(
        RetryAfterCase{"seconds", "2", 2s}, RetryAfterCase{"seconds_with_blanks", " 120 ", 120s},
        RetryAfterCase{"imf_fixdate", "Tue, 15 Dec 2026 07:31:00 GMT", 60s},
        RetryAfterCase{"rfc850_date", "Tuesday, 15-Dec-26 08:30:00 GMT", 3600s},
        RetryAfterCase{"asctime_date", "Tue Dec 15 07:30:05 2026", 5s},
        RetryAfterCase{"asctime_one_digit_day_capped", "Wed Dec  1 07:30:05 2027", 24h},
        RetryAfterCase{"huge_seconds_capped", "99999999999999999999999999", 24h},
        RetryAfterCase{"far_date_capped", "Fri, 31 Dec 9999 23:59:59 GMT", 24h},
        RetryAfterCase{"zero", "0", std::nullopt},
        RetryAfterCase{"date_in_the_past", "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        RetryAfterCase{"now", "Tue, 15 Dec 2026 07:30:00 GMT", std::nullopt},
        RetryAfterCase{"negative", "-5", std::nullopt},
        RetryAfterCase{"fraction", "1.5", std::nullopt},
        RetryAfterCase{"no_such_day", "Tue, 31 Feb 2027 07:30:00 GMT", std::nullopt},
        RetryAfterCase{"local_zone", "Tue, 15 Dec 2026 08:30:00 CET", std::nullopt},
        RetryAfterCase{"words", "soon", std::nullopt}, RetryAfterCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- backoff, through the clock seam

class Pacing : public testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  fs::path outbox() const { return bq::outbox_directory(dir_.path() / "data"); }
  fs::path keep(const std::string& body) {
    auto outcome = bq::keep_report(outbox(), body);
    EXPECT_TRUE(std::holds_alternative<bq::KeptReport>(outcome));
    return std::get<bq::KeptReport>(outcome).path;
  }
  // One round at the seam's time, its lines captured.
  std::pair<std::string, std::string> round(const std::string& url, size_t* left = nullptr) {
    // The settings are built anew for each round, so what one round hands to the next, the count
    // of failures and the wait, has to go through the pace file on disk.
    bq::RoundSettings settings;
    settings.url = url;
    // The lambdas read now_ and dice_ through this at each call, so a test moves the clock or
    // changes the dice by a plain assignment between rounds.
    settings.pace.now = [this] { return now_; };
    settings.pace.uniform = [this] { return dice_; };
    bq::test::OutputCapture capture;
    const size_t remaining = bq::deliver_kept_reports(outbox(), settings);
    if (left) *left = remaining;
    return capture.finish();
  }
  bq::DeliveryPace pace() const { return bq::read_pace(outbox(), now_).pace; }

  TempDir dir_;
  WallClock::time_point now_ = kNow;
  double dice_ = 1.0 - 1e-9;  // the longest wait, within a second
};

TEST_F(Pacing, BackoffDoublesUpToSixHoursWithFullJitterAndADeliveryResetsIt) {
  keep(R"({"n":1})");
  const std::string down = closed_url();
  // Limits 1, 2, 4, ... minutes, the dice at the top: waits just under them.
  std::vector<std::chrono::seconds> limits;
  for (int round_number = 1; round_number <= 11; ++round_number) {
    round(down);
    const bq::DeliveryPace after = pace();
    // This also shows that the waiting round further down is not counted as failed: otherwise the
    // second pass would read 3 here, not 2.
    EXPECT_EQ(after.failed_rounds, static_cast<unsigned>(round_number));
    ASSERT_TRUE(after.not_before);
    EXPECT_FALSE(after.server_asked);
    // With the dice at 1 - 1e-9 a limit of 60 s gives a wait 60 ns shorter; ceil brings it back to
    // 60 s, so the list can be compared with whole limits.
    limits.push_back(std::chrono::ceil<std::chrono::seconds>(*after.not_before - now_));
    // Before the wait is over a round sends nothing and says until when.
    now_ = *after.not_before - 1s;
    size_t left = 0;
    const auto [out, err] = round(down, &left);
    EXPECT_EQ(out, "[DEBUG] Kept reports wait until " + bq::utc_time_text(*after.not_before) +
                       ": " + std::to_string(round_number) + " delivery rounds in a row failed\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(left, 1u);
    now_ = *after.not_before;
  }
  // Each limit is 60 s times 2 to the power n - 1, with n the failed rounds: the ninth gives 15360
  // s, the tenth would give 30720 s and is held at six hours, 21600 s.
  const std::vector<std::chrono::seconds> expected = {60s,   120s,  240s,   480s,   960s,  1920s,
                                                      3840s, 7680s, 15360s, 21600s, 21600s};
  EXPECT_EQ(limits, expected);

  // The dice decide the whole wait: at 0 the next round may go at once.
  dice_ = 0.0;
  // The twelfth failure still has a limit of six hours, yet 0 times that is no wait: not_before
  // equals now_, and the server below is reached without moving the clock.
  round(down);
  EXPECT_EQ(pace().not_before, now_);

  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  size_t left = 9;
  round(server.url("/v1/report"), &left);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(pace().failed_rounds, 0u);
  EXPECT_EQ(pace().not_before, std::nullopt);
}

TEST_F(Pacing, RetryAfterReplacesTheBackoffAndARoundAfterItSendsAtOnce) {
  keep(R"({"n":1})");
  keep(R"({"n":2})");
  ScriptedServer busy({{"/v1/report", answer(503, "Service Unavailable", "",
                                             json::array({json::array({"Retry-After", "90"})}))}});
  round(busy.url("/v1/report"));
  EXPECT_EQ(busy.requests().size(), 1u);  // the round ends at the first
  // The backoff after one failure would stay under 60 s, so 90 s can only come from the header.
  EXPECT_EQ(pace().not_before, kNow + 90s);
  EXPECT_TRUE(pace().server_asked);

  now_ = kNow + 89s;
  EXPECT_EQ(round(busy.url("/v1/report")).first,
            "[DEBUG] Kept reports wait until 2026-12-15T07:31:30Z: the server asked for it with "
            "Retry-After\n");
  EXPECT_EQ(busy.requests().size(), 1u);

  now_ = kNow + 90s;
  ScriptedServer ready({{"/v1/report", answer(200, "OK")}});
  size_t left = 9;
  round(ready.url("/v1/report"), &left);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(ready.requests().size(), 2u);
}

TEST_F(Pacing, ACorruptPaceIsIgnoredWithALine) {
  keep(R"({"n":1})");
  // The keep above has made the outbox, so the file can be written there. A pace that cannot be
  // read holds nothing back: the report goes in this same round, and the file is then written
  // afresh, where not-before 0 stands for no wait.
  bq::test::write_file(bq::pace_file(outbox()), "not-before tomorrow\n");
  ScriptedServer server({{"/v1/report", answer(201, "Created")}});
  const auto [out, err] = round(server.url("/v1/report"));
  EXPECT_EQ(err, "[ERROR] Delivery pace ignored: " + bq::pace_file(outbox()).string() +
                     " is not a delivery pace\n");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(bq::test::read_file(bq::pace_file(outbox())),
            "not-before 0\nserver-asked 0\nfailed-rounds 0\n");
}

TEST_F(Pacing, AReportKeptWithoutAKeyGetsOneThatStaysForEveryDelivery) {
  fs::create_directories(outbox());
  const fs::path old = outbox() / "0000000001-20261215T070001Z.json";
  bq::test::write_file(old, R"({"n":1})");
  ScriptedServer busy({{"/v1/report", answer(500, "Internal Server Error")}});
  round(busy.url("/v1/report"));
  now_ = pace().not_before.value();  // the backoff has passed
  round(busy.url("/v1/report"));

  const auto reports = bq::list_kept_reports(outbox());
  ASSERT_EQ(reports.size(), 1u);
  const auto key = bq::idempotency_key_of(reports[0]);
  ASSERT_TRUE(key);
  // The key is put into the name before .json; number and time stay, so the report keeps its place
  // in the order.
  EXPECT_EQ(reports[0].filename().string(), "0000000001-20261215T070001Z-" + *key + ".json");
  EXPECT_EQ(bq::test::read_file(reports[0]), R"({"n":1})");
  const auto requests = busy.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request has the key already, so the report was given it before it was first sent.
  // With the same key both times a server can tell that the second request repeats the first.
  EXPECT_EQ(key_of(requests[0]), *key);
  EXPECT_EQ(key_of(requests[1]), *key);
}

// ---- the last report and the check period

TEST(CheckDue, OnlyWithinThePeriodAfterTheLastReport) {
  // nullopt means that nothing holds the check back. The period counts from the last report: one
  // hour ago with 12 h leaves 11 h, and at exactly 12 h it is over. A period of 0 s turns the wait
  // off, and a last report in the future is ignored, so a clock set back cannot hold up the
  // checks.
  EXPECT_EQ(bq::next_check_due(std::nullopt, 12h, kNow), std::nullopt);
  EXPECT_EQ(bq::next_check_due(kNow - 1h, 0s, kNow), std::nullopt);
  EXPECT_EQ(bq::next_check_due(kNow - 1h, 12h, kNow), kNow + 11h);
  EXPECT_EQ(bq::next_check_due(kNow - 12h, 12h, kNow), std::nullopt);
  EXPECT_EQ(bq::next_check_due(kNow + 1h, 12h, kNow), std::nullopt);  // the clock went back

  TempDir dir;
  EXPECT_EQ(bq::read_last_report(dir.path()), std::nullopt);
  bq::record_last_report(dir.path(), kNow);
  EXPECT_EQ(bq::read_last_report(dir.path()), kNow);
  bq::test::write_file(bq::last_report_file(dir.path()), "yesterday\n");
  EXPECT_EQ(bq::read_last_report(dir.path()), std::nullopt);
}

// ---- whole programs: the driver's submit, then the real --send-pending

class PaceCommand : public testing::Test {
 protected:
  PaceCommand() {
    // Both scripts just print a fixed text. The bin directory must exist before the second is
    // written; it is the whole PATH of the children, so they find none of the machine's own
    // programs by name.
    bq::test::write_script(dir_.file("migasfree-cid"), "echo CID-0042");
    fs::create_directory(dir_.file("bin"));
    bq::test::write_script(dir_.file("bin/bq-usuario-grafico"), "echo ana.garcia");
    bq::test::write_file(dir_.file("report.json"), R"({"n":1})");
  }

  fs::path data() const { return dir_.path() / "data" / "es.brumeko.equipment-check"; }
  fs::path outbox() const { return data() / "outbox"; }

  Environment environment(const std::string& api_url) const {
    Environment changes = {{"BQ_TEST_CID_PROGRAM", dir_.file("migasfree-cid")},
                           {"PATH", dir_.file("bin")},
                           {"BQ_API_URL", api_url},
                           {"XDG_DATA_HOME", dir_.file("data")},
                           {"HOME", dir_.file("home")},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"JOURNAL_STREAM", std::nullopt},
                           {"BQ_CHECK_EVERY", std::nullopt}};
    // libcurl takes proxies from such variables, and a proxy set on the machine could catch the
    // requests meant for 127.0.0.1.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      changes[name] = std::nullopt;
    }
    return changes;
  }
  ChildResult submit(const std::string& url, Environment extra = {}) const {
    Environment changes = environment(url);
    for (const auto& [name, value] : extra) changes[name] = value;
    return bq::test::run_child({BQ_SUBMIT_DRIVER, dir_.file("report.json")}, changes);
  }
  ChildResult send_pending(const std::string& url) const {
    return bq::test::run_child({BQ_PROGRAM, "--send-pending"}, environment(url));
  }
  // As if the wait a failed submit set had passed.
  void forget_pace() const { fs::remove(bq::pace_file(outbox())); }

  TempDir dir_;
};

TEST_F(PaceCommand, EachReportHasItsOwnKeyAndEveryDeliverySendsIt) {
  ScriptedServer busy({{"/v1/report", answer(503, "Service Unavailable")}});
  // The exit status is 0 although the server answered 503: the report has been kept for later, and
  // for a submit that counts as done.
  ASSERT_TRUE(submit(busy.url("/v1/report")).exited_with(0));
  bq::test::write_file(dir_.file("report.json"), R"({"n":2})");
  ASSERT_TRUE(submit(busy.url("/v1/report")).exited_with(0));
  // Each 503 sets a backoff. With the pace file still there the next round could wait and send
  // nothing, and the count of five requests would not come out.
  forget_pace();
  EXPECT_TRUE(send_pending(busy.url("/v1/report")).exited_with(1));
  forget_pace();
  ScriptedServer ready({{"/v1/report", answer(201, "Created")}});
  EXPECT_TRUE(send_pending(ready.url("/v1/report")).exited_with(0));

  // Two submits, one retry of the first, then both delivered.
  std::vector<json> requests = busy.requests();
  for (const auto& request : ready.requests()) requests.push_back(request);
  ASSERT_EQ(requests.size(), 5u);
  std::vector<std::string> keys;
  for (const auto& request : requests) {
    keys.push_back(key_of(request));
    EXPECT_TRUE(bq::is_idempotency_key(keys.back())) << request.dump();
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(keys[2], keys[0]);
  EXPECT_EQ(keys[3], keys[0]);
  EXPECT_EQ(keys[4], keys[1]);
  EXPECT_EQ(body_of(requests[4]), body_of(requests[1]));
}

struct HonourCase {
  const char* name;
  friend void PrintTo(const HonourCase& c, std::ostream* os) { *os << c.name; }
  int status;
  bool http_date;  // else seconds
};

class RetryAfterHonoured : public PaceCommand, public testing::WithParamInterface<HonourCase> {};

TEST_P(RetryAfterHonoured, BySendPendingUntilItExpires) {
  // Two seconds ahead, whole seconds as the header has them.
  const auto until =
      std::chrono::ceil<std::chrono::seconds>(WallClock::now().time_since_epoch()) + 2s;
  // The date form has whole seconds only. Rounding up before adding 2 keeps the target at least
  // two seconds ahead: from 10.3 it is 13, 2.7 s away, where rounding down would leave 1.7 s.
  const std::string value =
      GetParam().http_date ? http_date(WallClock::time_point(until)) : std::string("2");
  ScriptedServer busy({{"/v1/report", answer(GetParam().status, "Busy", "",
                                             json::array({json::array({"Retry-After", value})}))}});
  ASSERT_TRUE(submit(busy.url("/v1/report")).exited_with(0));
  const bq::DeliveryPace pace = bq::read_pace(outbox(), WallClock::now()).pace;
  ASSERT_TRUE(pace.not_before);
  EXPECT_TRUE(pace.server_asked);

  ScriptedServer ready({{"/v1/report", answer(201, "Created")}});
  const std::string url = ready.url("/v1/report");
  const ChildResult waiting = send_pending(url);
  // The clock is read after the child has ended: if the wait still runs now, it ran during the
  // whole child. On a slow machine it may be over, and that child may have delivered the report;
  // the next send_pending then finds nothing, so the single request checked at the end holds
  // either way.
  if (WallClock::now() < *pace.not_before) {
    EXPECT_TRUE(waiting.exited_with(1));
    EXPECT_EQ(waiting.out, "[DEBUG] BQ_API_URL = " + url + "\n[DEBUG] Kept reports wait until " +
                               bq::utc_time_text(*pace.not_before) +
                               ": the server asked for it with Retry-After\n");
    EXPECT_EQ(waiting.err, "");
    EXPECT_TRUE(ready.requests().empty());
  }
  // Once the time has come, the next round sends at once.
  while (WallClock::now() < *pace.not_before) std::this_thread::sleep_for(100ms);
  const ChildResult after = send_pending(url);
  EXPECT_TRUE(after.exited_with(0)) << after.out << after.err;
  EXPECT_EQ(ready.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryAfterHonoured,
                         testing::Values(HonourCase{"seconds_503", 503, false},
                                         HonourCase{"http_date_429", 429, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaceCommand, AHugeRetryAfterIsCappedAtADay) {
  // The header asks for 31536000000 s, a thousand years of 365 days.
  ScriptedServer busy(
      {{"/v1/report", answer(503, "Service Unavailable", "",
                             json::array({json::array({"Retry-After", "31536000000"})}))}});
  const auto before = WallClock::now();
  ASSERT_TRUE(submit(busy.url("/v1/report")).exited_with(0));
  const auto after = WallClock::now();
  const bq::DeliveryPace pace = bq::read_pace(outbox(), after).pace;
  ASSERT_TRUE(pace.not_before);
  // The child read the header at some moment between before and after, so its limit lies between
  // those two plus 24 h. The second on each side leaves room for rounding to whole seconds.
  EXPECT_GE(*pace.not_before, before + 24h - 1s);
  EXPECT_LE(*pace.not_before, after + 24h + 1s);
}

TEST_F(PaceCommand, ANewSubmitGoesAtOnceWhateverTheWaitAndADeliveryEndsIt) {
  ScriptedServer busy(
      {{"/v1/report", answer(503, "Service Unavailable", "",
                             json::array({json::array({"Retry-After", "3600"})}))}});
  ASSERT_TRUE(submit(busy.url("/v1/report")).exited_with(0));
  ScriptedServer ready({{"/v1/report", answer(201, "Created")}});
  // The wait of an hour binds delivery rounds, not a new submit. The submit sends just its own
  // report, hence one request here; the older one goes with the next round as the second.
  const ChildResult sent = submit(ready.url("/v1/report"));
  EXPECT_NE(sent.out.find("[OK] Report sent successfully"), std::string::npos) << sent.out;
  EXPECT_EQ(ready.requests().size(), 1u);
  EXPECT_EQ(bq::read_pace(outbox(), WallClock::now()).pace.not_before, std::nullopt);
  // The report kept before goes at the next round.
  EXPECT_TRUE(send_pending(ready.url("/v1/report")).exited_with(0));
  EXPECT_EQ(ready.requests().size(), 2u);
}

TEST_F(PaceCommand, WithACheckPeriodADeliveredOrKeptReportRecordsItsTime) {
  ScriptedServer ready({{"/v1/report", answer(201, "Created")}});
  ScriptedServer refusing({{"/v1/report", answer(400, "Bad Request")}});
  ASSERT_TRUE(submit(ready.url("/v1/report")).exited_with(0));
  EXPECT_FALSE(fs::exists(bq::last_report_file(data())));  // no period, nothing written

  const Environment period = {{"BQ_CHECK_EVERY", "12h"}};
  ASSERT_TRUE(submit(refusing.url("/v1/report"), period).exited_with(0));
  EXPECT_FALSE(fs::exists(bq::last_report_file(data())));  // neither delivered nor kept

  // The first URL delivers the report; the second, a closed port, makes the submit keep it. These
  // are the two outcomes that record a time.
  for (const std::string& url : {ready.url("/v1/report"), closed_url()}) {
    fs::remove(bq::last_report_file(data()));
    // The recorded time may have lost its fraction: a submit at 10.4 s recorded as 10 would be
    // below an unrounded start of 10.3.
    const auto before = std::chrono::floor<std::chrono::seconds>(WallClock::now());
    const ChildResult result = submit(url, period);
    EXPECT_TRUE(result.exited_with(0));
    const auto last = bq::read_last_report(data());
    ASSERT_TRUE(last) << result.err;
    EXPECT_GE(*last, before);
    EXPECT_LE(*last, WallClock::now());
  }
}

// ---- the journal's priorities

struct JournalCase {
  const char* name;
  friend void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }
  int journal_fd;  // which of the child's streams is "the journal"; 0: none
  std::string out_prefix;
  std::string err_prefix;
};

class JournalPriorities : public PaceCommand, public testing::WithParamInterface<JournalCase> {};

TEST_P(JournalPriorities, PrefixTheLinesOnlyOnTheJournalStream) {
  ASSERT_TRUE(std::holds_alternative<bq::KeptReport>(bq::keep_report(outbox(), R"({"n":1})")));
  const std::string url = closed_url();
  // The variable has to name the child's stream before the child starts, so the test makes the
  // pipes itself instead of leaving them to run_child.
  bq::Pipe out;
  bq::Pipe err;
  ASSERT_TRUE(out.ok() && err.ok());
  Environment env = environment(url);
  if (GetParam().journal_fd != 0) {
    struct stat info = {};
    ASSERT_EQ(fstat(GetParam().journal_fd == 1 ? out.write_end() : err.write_end(), &info), 0);
    // systemd sets JOURNAL_STREAM to the device and inode of the journal's stream, for a program
    // to compare with fstat of its own streams. A pipe has both numbers too, so it can play the
    // journal.
    env["JOURNAL_STREAM"] = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  const int pid =
      bq::test::start_child({BQ_PROGRAM, "--send-pending"}, out.write_end(), err.write_end(), env);
  // The parent's write ends must be closed, or the read ends would never see end of file after the
  // child is gone.
  out.close_write();
  err.close_write();
  std::string out_text;
  std::string err_text;
  const bq::PipeReader readers[] = {{out.read_end(), &out_text}, {err.read_end(), &err_text}};
  // Draining comes before waiting, and takes both pipes together: a child blocked on a full pipe
  // that nobody reads would never end.
  ASSERT_TRUE(bq::drain_pipes(readers));
  bq::test::wait_child(pid);

  const std::string report = bq::list_kept_reports(outbox()).at(0).string();
  EXPECT_EQ(out_text, GetParam().out_prefix + "[DEBUG] BQ_API_URL = " + url + "\n");
  const std::string head = GetParam().err_prefix + "[ERROR] Kept report " + report + " not sent: ";
  EXPECT_EQ(err_text.substr(0, head.size()), head) << err_text;
  EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
}

// The numbers are syslog levels, 3 for errors and 7 for debugging. The [DEBUG] line goes to
// standard output and the [ERROR] line to standard error, so in the first two cases just one
// stream gets a prefix, and in the last neither.
INSTANTIATE_TEST_SUITE_P(Cases, JournalPriorities,
                         testing::Values(JournalCase{"standard_error", 2, "", "<3>"},
                                         JournalCase{"standard_output", 1, "<7>", ""},
                                         JournalCase{"none", 0, "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
