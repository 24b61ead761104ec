// The command "submit_form" against what would otherwise hold it without
// end: a name server that never answers, huge or endless error bodies,
// probes that never end and standard output that nobody reads. Each runs the
// test driver in a child process and checks the bound the program promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/file_descriptor.hpp"
#include "common/pipe_drain.hpp"
#include "report/outbox.hpp"
#include "report_test_support.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

using bq::test::ChildResult;
using bq::test::TempDir;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The peak resident memory of a running process so far, in KiB, from /proc.
long peak_rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct MeasuredRun {
  ChildResult result;
  long peak_rss_kib = 0;
};

// Runs a child as run_child does, reading the peak of its resident memory
// from /proc every 20 ms while it runs.
MeasuredRun run_measured(const std::vector<std::string>& argv,
                         const bq::test::EnvironmentChanges& environment) {
  bq::Pipe out_pipe;
  bq::Pipe err_pipe;
  if (!out_pipe.ok() || !err_pipe.ok()) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  MeasuredRun run;
  const int pid =
      bq::test::start_child(argv, out_pipe.write_end(), err_pipe.write_end(), environment);
  out_pipe.close_write();
  err_pipe.close_write();
  const bq::PipeReader readers[] = {{out_pipe.read_end(), &run.result.out},
                                    {err_pipe.read_end(), &run.result.err}};
  // An ended pipe stays ended: each round of 20 ms finds again what the last one closed.
  do {
    run.peak_rss_kib = std::max(run.peak_rss_kib, peak_rss_kib(pid));
  } while (!bq::drain_pipes(readers, Clock::now() + std::chrono::milliseconds(20)));
  run.result.wait_status = bq::test::wait_child(pid);
  return run;
}

// The first `count` bytes of the scripted server's large bodies.
std::string letters(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// "Well under 100 MB": the driver alone, with libcurl and OpenSSL, takes about 10.
constexpr long kPeakRssBoundKib = 60 * 1024;

// The report, the identifier program and bq-usuario-grafico for the driver.
class BoundedSubmit : public testing::Test {
 protected:
  BoundedSubmit() {
    bq::test::write_script(dir_.file("migasfree-cid"), "echo CID-0042");
    std::filesystem::create_directory(dir_.file("bin"));
    bq::test::write_script(dir_.file("bin/bq-usuario-grafico"), "echo ana.garcia");
    bq::test::write_file(dir_.file("report.json"), R"({"resumen":{"total_componentes":5}})");
  }

  bq::test::EnvironmentChanges environment(const std::string& api_url) const {
    bq::test::EnvironmentChanges changes = {{"BQ_TEST_CID_PROGRAM", dir_.file("migasfree-cid")},
                                            {"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
                                            {"BQ_API_URL", api_url},
                                            {"XDG_DATA_HOME", dir_.file("data")}};
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      changes[name] = std::nullopt;
    }
    return changes;
  }

  // The line that names the report kept in the private data directory.
  std::string kept_line() const {
    const auto kept =
        bq::list_kept_reports(dir_.path() / "data" / "es.brumeko.equipment-check" / "outbox");
    if (kept.size() != 1) return "(" + std::to_string(kept.size()) + " reports kept)";
    return "[ERROR] Report kept for a later delivery: " + kept[0].string() + "\n";
  }

  std::vector<std::string> driver() const { return {BQ_SUBMIT_DRIVER, dir_.file("report.json")}; }

  TempDir dir_;
};

TEST_F(BoundedSubmit, SilentNameServerEndsTheSendAtItsLimit) {
  // The lookup itself would wait 3 x 30 s; libcurl cannot interrupt it.
  const std::string url = "http://reports.bq-silent.test:8080/v1/report";
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--net"};
  if (geteuid() != 0) argv.push_back("--map-root-user");
  argv.insert(argv.end(),
              {"/usr/bin/python3", bq::test::report_test_dir() + "/silent_name_server.py",
               dir_.path().string()});
  for (const auto& part : driver()) argv.push_back(part);

  const ChildResult result = bq::test::run_child(argv, environment(url));

  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_EQ(result.err, "[ERROR] Failed to send report: error sending request for url (" + url +
                            "): operation timed out\n" + kept_line());
  // The driver's own run, from its start to its end: the whole limit was
  // spent waiting for the name, and the process did not then wait for the
  // resolver's own three tries (90 s); the bound between the two leaves room
  // for a loaded machine.
  const double elapsed = std::stod(bq::test::read_file(dir_.file("elapsed")));
  EXPECT_GE(elapsed, 29.0);
  EXPECT_LT(elapsed, 60.0);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool has_ended(std::string pid) {
  pid.erase(pid.find_last_not_of('\n') + 1);
  const std::string stat = bq::test::read_file("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.substr(after_name + 2, 1) == "Z";
}

// Waits up to two seconds for the process to end (or be only a zombie).
bool ends_soon(const std::string& pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (has_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(BoundedSubmit, ProbeThatNeverEndsIsEndedAtItsLimit) {
  bq::test::ScriptedServer server({{"/v1/report", json{{"status", 201}, {"reason", "Created"}}}});
  bq::test::write_script(dir_.file("migasfree-cid"),
                         "echo $$ > " + dir_.file("pid") + "\nexec sleep infinity");
  const ChildResult result = bq::test::run_child(driver(), environment(server.url("/v1/report")));

  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.err, "[ERROR] " + dir_.file("migasfree-cid") +
                            " timed out after 15 s; its processes were ended\n");
  EXPECT_NE(result.out.find("[OK] Report sent successfully to "), std::string::npos) << result.out;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(
      bq::test::body_of(server.requests()[0]),
      R"({"resumen":{"total_componentes":5},"migasfree_cid":"","usuario_grafico":"ana.garcia"})");
  EXPECT_TRUE(ends_soon(bq::test::read_file(dir_.file("pid"))));
}

TEST_F(BoundedSubmit, TerminatedWhileAProbeRunsTakesTheProbeAlong) {
  const std::string pid_file = dir_.file("pid");
  bq::test::write_script(dir_.file("migasfree-cid"), "sleep infinity &\necho $! > " + pid_file +
                                                         ".part\nmv " + pid_file + ".part " +
                                                         pid_file + "\nwait");
  const int driver_pid = bq::test::start_child(driver(), STDERR_FILENO, STDERR_FILENO,
                                               environment("http://127.0.0.1:9/v1/report"));
  for (int attempt = 0; attempt < 500 && !std::filesystem::exists(pid_file); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  kill(driver_pid, SIGTERM);
  const int status = bq::test::wait_child(driver_pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(ends_soon(bq::test::read_file(pid_file)));
}

TEST_F(BoundedSubmit, StandardOutputThatNobodyReadsDoesNotStopTheReport) {
  bq::test::ScriptedServer server({{"/v1/report", json{{"status", 201}, {"reason", "Created"}}}});
  // A pipe already full, whose reader never reads: every write to it would block.
  int unread[2];
  ASSERT_EQ(pipe2(unread, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(unread[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  fcntl(unread[1], F_SETFL, 0);  // the child gets the usual blocking pipe

  const int pid = bq::test::start_child(driver(), unread[1], STDERR_FILENO,
                                        environment(server.url("/v1/report")));
  const int status = bq::test::wait_child(pid);
  ::close(unread[0]);
  ::close(unread[1]);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(
      bq::test::body_of(server.requests()[0]),
      R"({"resumen":{"total_componentes":5},"migasfree_cid":"CID-0042","usuario_grafico":"ana.garcia"})");
}

// A probe, what it leaves behind, and the answer the report must carry.
// Whatever a probe starts writes its process id to "$pids" (one a line)
// before the probe answers, and sleeps far longer than the test may run: an
// answer that waited for it would be the fallback of a probe that timed out.
struct ProbeCase {
  const char* name;
  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
  std::string cid_script;
  std::string user_script;
  std::string expected_cid;
  std::string expected_user;
};

// Waits (in the script) until what was started in the background has written its process id.
const std::string kAwaitPid = "while [ ! -s \"$pids\" ]; do sleep 0.01; done\n";
// A background process of a new session that writes its own process id.
const std::string kSessionLeader =
    "setsid sh -c 'echo $$ > \"$pids.part\"; mv \"$pids.part\" \"$pids\"; exec sleep infinity'";

// The first `bytes` bytes of `line` written over and over, as a probe answer (trimmed).
std::string repeated(const std::string& line, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += line;
  text.resize(bytes);
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

class ProbeAnswer : public BoundedSubmit, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeAnswer, IsTheProbesOwnAndNothingItStartedOutlivesTheSubmit) {
  const std::string prelude = "export pids=" + dir_.file("pids") + "\n";
  bq::test::write_script(dir_.file("migasfree-cid"), prelude + GetParam().cid_script);
  bq::test::write_script(dir_.file("bin/bq-usuario-grafico"), prelude + GetParam().user_script);

  const ChildResult result =
      bq::test::run_child({BQ_SUBMIT_DRIVER, dir_.file("report.json"), "--dry-run"},
                          environment("http://127.0.0.1:9/v1/report"));

  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with("[DEBUG] " + dir_.file("migasfree-cid") +
                                     " exit=exit status: 0 stdout='" + GetParam().expected_cid +
                                     "' stderr=''\n[DRY-RUN]"))
      << result.out.substr(0, 300);
  const nlohmann::ordered_json report = {{"resumen", {{"total_componentes", 5}}},
                                         {"migasfree_cid", GetParam().expected_cid},
                                         {"usuario_grafico", GetParam().expected_user}};
  EXPECT_NE(result.out.find(report.dump()), std::string::npos) << result.out.substr(0, 300);
  // "Under 300 MB whatever a probe writes": the driver takes about 10.
  EXPECT_GT(result.peak_rss_kib, 0);
  EXPECT_LT(result.peak_rss_kib, kPeakRssBoundKib);
  // Gone, not even a zombie, by the time the submit has ended.
  const auto pids = lines_of(bq::test::read_file(dir_.file("pids")));
  ASSERT_FALSE(pids.empty());
  for (const auto& line : pids) {
    EXPECT_NE(kill(std::stoi(line), 0), 0) << "process " << line << " outlived the submit";
    EXPECT_EQ(errno, ESRCH);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAnswer,
    testing::Values(ProbeCase{"background_child_holds_the_output", "echo CID-0042",
                              "sleep infinity &\necho $! > \"$pids\"\necho ana.garcia", "CID-0042",
                              "ana.garcia"},
                    ProbeCase{"child_in_a_session_of_its_own", "echo CID-0042",
                              kSessionLeader + " &\n" + kAwaitPid + "echo ana.garcia", "CID-0042",
                              "ana.garcia"},
                    ProbeCase{"orphan_of_a_subshell",
                              "(" + kSessionLeader + " &)\n" + kAwaitPid + "echo CID-0042",
                              "echo ana.garcia", "CID-0042", "ana.garcia"},
                    ProbeCase{"half_a_gibibyte_of_output", "yes CID | head -c 536870912",
                              "yes ana.garcia | head -c 536870912\necho $$ > \"$pids\"",
                              repeated("CID\n", 65536), repeated("ana.garcia\n", 65536)}),
    [](const auto& info) { return std::string(info.param.name); });

struct LargeBodyCase {
  const char* name;
  friend void PrintTo(const LargeBodyCase& c, std::ostream* os) { *os << c.name; }
  json route;
  bq::test::EnvironmentChanges environment;
  std::string expected_body_line;
};

class LargeErrorBody : public BoundedSubmit, public testing::WithParamInterface<LargeBodyCase> {};

TEST_P(LargeErrorBody, KeepsSixtyFourKibibytesInBoundedMemory) {
  bq::test::ScriptedServer server({{"/v1/report", GetParam().route}});
  auto changes = environment(server.url("/v1/report"));
  for (const auto& [name, value] : GetParam().environment) changes[name] = value;

  const MeasuredRun run = run_measured(driver(), changes);

  EXPECT_TRUE(run.result.exited_with(0));
  EXPECT_EQ(run.result.err,
            "[ERROR] Server responded with status: 500 Internal Server Error\n"
            "[ERROR] Response body: " +
                GetParam().expected_body_line + "\n" + kept_line());
  EXPECT_GT(run.peak_rss_kib, 0);
  EXPECT_LT(run.peak_rss_kib, kPeakRssBoundKib);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeErrorBody,
    testing::Values(
        LargeBodyCase{
            "two_gibibytes",
            {{"status", 500}, {"reason", "Internal Server Error"}, {"body_size", 2147483648}},
            {},
            letters(65536) + " \u2026 (2147418112 more bytes not shown)"},
        LargeBodyCase{"just_over_the_limit",
                      {{"status", 500}, {"reason", "Internal Server Error"}, {"body_size", 65537}},
                      {},
                      letters(65536) + " \u2026 (1 more bytes not shown)"},
        LargeBodyCase{"exactly_the_limit",
                      {{"status", 500}, {"reason", "Internal Server Error"}, {"body_size", 65536}},
                      {},
                      letters(65536)},
        // Still arriving when its reading time is over: unread, as any body that is late.
        LargeBodyCase{
            "endless_chunked",
            {{"status", 500}, {"reason", "Internal Server Error"}, {"mode", "endless_chunked"}},
            {{"BQ_TEST_BODY_LIMIT_MS", "8000"}},
            "No body"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
