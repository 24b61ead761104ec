// What "submit_form" costs beyond the two probe programs and the server:
// completion and text forms, one POST to a local server that answers at
// once, and the whole submission with trivial probe programs, from which
// the probes' own cost (measured apart) is taken away. Target: below 5 ms.
// Also what keeping a report that could not be delivered adds to a failed
// submit (written, synced and renamed in the working directory's file
// system, so run it on the disk that holds the data directory). Target:
// below 5 ms.
//
//   build/bench/bench/report_submit_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "common/json_text.hpp"
#include "recording_reporter.hpp"
#include "report/child_process.hpp"
#include "report/curl_preview.hpp"
#include "report/http_post.hpp"
#include "report/outbox.hpp"
#include "report/report_completion.hpp"
#include "report/submit_form.hpp"

namespace {

// A report as the page builds it: one defective component among five.
const nlohmann::ordered_json kReport = nlohmann::ordered_json::parse(R"({
  "timestamp": "2025-03-14T09:26:53.589Z",
  "verificacion_equipos": {
    "pantalla": {"estado": "correcto", "problema": null, "obligatorio": true},
    "teclado": {"estado": "defectuoso", "problema": "La tecla Enter no responde", "obligatorio": true},
    "raton": {"estado": "no_verificado", "problema": null, "obligatorio": false},
    "bateria": {"estado": "correcto", "problema": null, "obligatorio": false},
    "otros": {"estado": "no_verificado", "problema": null, "obligatorio": false}
  },
  "resumen": {
    "total_componentes": 5, "componentes_obligatorios": 2, "componentes_opcionales": 3,
    "componentes_verificados": 3, "componentes_correctos": 2, "componentes_defectuosos": 1,
    "equipo_operativo": false, "requiere_atencion": true
  }
})");

// A report server on 127.0.0.1 that answers every request with 201 at once.
class InstantServer {
 public:
  // The zeroed port lets the kernel pick a free one, and getsockname reads it back for url(). The
  // thread starts last, so serve() finds listener_ already listening.
  InstantServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 64);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set before shutdown wakes the blocked accept, so the loop sees
  // it and ends. The descriptor is closed only after the join, so the thread can't call accept on
  // a number that has been given to something else.
  ~InstantServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/report"; }

 private:
  // Takes one connection at a time. A failed accept only leads back to the check of stopping_,
  // which is how the shutdown in the destructor ends the loop.
  void serve() {
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      answer(client);
      close(client);
    }
  }
  static void answer(int client) {
    std::string request;
    char buffer[16384];
    size_t head_end = std::string::npos;
    size_t wanted = 0;
    // The 4 is the blank line that ends the head. With head_end at 150 and a body of 900 bytes,
    // reading goes on until 1054 bytes are there; without a length header, wanted stays 0 and the
    // head alone is enough.
    while (head_end == std::string::npos || request.size() < head_end + 4 + wanted) {
      const ssize_t count = read(client, buffer, sizeof buffer);
      if (count <= 0) return;
      request.append(buffer, static_cast<size_t>(count));
      if (head_end == std::string::npos &&
          (head_end = request.find("\r\n\r\n")) != std::string::npos) {
        // Leaving out the first letter accepts it in either case. The pattern is 15 characters
        // long, so at + 15 is the first digit. A match beyond the head would be body text and is
        // ignored.
        const size_t at = request.find("ontent-Length: ");
        if (at != std::string::npos && at < head_end) wanted = std::stoul(request.substr(at + 15));
      }
    }
    // The connection is closed after each reply, so the header tells the client not to reuse it.
    // The write leaves out the string's closing NUL.
    const char reply[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(client, reply, sizeof reply - 1);
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Points to main's local server; main sets it before any benchmark runs, because the registered
// functions receive only the state.
InstantServer* server = nullptr;

// Sends standard output and error to /dev/null while the submission logs.
class Silenced {
 public:
  // Works on the descriptors themselves, so it also covers child programs that inherit them. The
  // duplicates keep the original targets for the destructor to put back.
  Silenced() : out_(dup(1)), err_(dup(2)) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
  }
  ~Silenced() {
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  int out_;
  int err_;
};

void BM_CompletionAndTextForms(benchmark::State& state) {
  for (auto _ : state) {
    const auto report = bq::complete_report(kReport, "CID-0042", "ana.garcia");
    auto compact = bq::to_compact_json(report);
    auto pretty = bq::to_pretty_json(report);
    auto preview = bq::curl_preview(server->url(), *compact);
    benchmark::DoNotOptimize(pretty);
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_CompletionAndTextForms)->Unit(benchmark::kMicrosecond);

// The body is built once outside the loop, so only the exchange is timed. Any HTTP response counts
// as success, whatever its status.
void BM_PostToInstantServer(benchmark::State& state) {
  const std::string body = *bq::to_compact_json(kReport);
  for (auto _ : state) {
    auto outcome = bq::post_json(server->url(), body, {});
    if (!std::holds_alternative<bq::HttpResponse>(outcome)) state.SkipWithError("no response");
  }
}
BENCHMARK(BM_PostToInstantServer)->Unit(benchmark::kMicrosecond);

// Measures one program start with the same /bin/true that the submission benchmark uses for both
// probes; main subtracts this time twice.
void BM_TrivialProbeProgram(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bq::run_program("/bin/true", bq::kProbeLimit));
}
BENCHMARK(BM_TrivialProbeProgram)->Unit(benchmark::kMicrosecond);

// The argument selects the mode: 0 is a real submission, 1 a dry run. Output is restored when the
// function returns, before the reporter prints its line.
void BM_SubmissionWithTrivialProbes(benchmark::State& state) {
  bq::SubmitSettings settings;
  settings.computer_id_program = "/bin/true";
  settings.graphical_user_program = "/bin/true";
  const bool dry_run = state.range(0) != 0;
  Silenced silenced;
  for (auto _ : state) bq::run_submission(kReport, settings, dry_run);
}
// The argument's name becomes part of the benchmark's name, and main looks the times up as
// "/dry_run:0" and "/dry_run:1", so the two must change together.
BENCHMARK(BM_SubmissionWithTrivialProbes)
    ->ArgName("dry_run")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// mkdtemp fills in the X characters of name in place, so the array must be writable. The directory
// is relative to the working directory, which decides the disk being measured.
void BM_KeepReport(benchmark::State& state) {
  const std::string body = *bq::to_compact_json(bq::complete_report(kReport, "CID-0042", "ana"));
  char name[] = "outbox-bench-XXXXXX";
  if (!mkdtemp(name)) {
    state.SkipWithError("no working directory for the outbox");
    return;
  }
  const std::filesystem::path outbox = std::filesystem::absolute(name) / "outbox";
  for (auto _ : state) {
    auto kept = bq::keep_report(outbox, body);
    // Removing the report is not timed, and it keeps reports from piling up in the outbox between
    // iterations.
    state.PauseTiming();
    if (auto* report = std::get_if<bq::KeptReport>(&kept)) {
      std::filesystem::remove(report->path);
    } else {
      state.SkipWithError("not kept");
    }
    state.ResumeTiming();
  }
  std::filesystem::remove_all(name);
}
BENCHMARK(BM_KeepReport)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes before the server's thread starts, because libcurl's global set-up is not thread-safe in
  // every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // libcurl takes proxies from these variables; with one set, the loopback requests could go
  // through it and be measured with it.
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                           "https_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
  InstantServer instant_server;
  server = &instant_server;
  // Must be set before the benchmarks run, since SubmitSettings is given no address there.
  setenv("BQ_API_URL", instant_server.url().c_str(), 1);

  benchmark::Initialize(&argc, argv);
  bq::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double probe = reporter.times["BM_TrivialProbeProgram"];
  for (const char* name :
       {"BM_SubmissionWithTrivialProbes/dry_run:0", "BM_SubmissionWithTrivialProbes/dry_run:1"}) {
    // Checking first skips benchmarks left out by a filter; reading with [] would add an entry of
    // 0.
    if (!reporter.times.count(name)) continue;
    // With 3000 us in all and 800 us per probe, 1400 us remain. The subtraction and the 5000 us
    // limit hold only while these benchmarks all report in microseconds.
    const double own = reporter.times[name] - 2 * probe;
    std::printf(
        "%s: %.0f us in all, %.0f us without the two probe programs (target < 5000 us): %s\n", name,
        reporter.times[name], own, own < 5000 ? "within target" : "ABOVE TARGET");
  }
  if (reporter.times.count("BM_KeepReport")) {
    const double keep = reporter.times["BM_KeepReport"];
    std::printf("BM_KeepReport: %.0f us added to a failed submit (target < 5000 us): %s\n", keep,
                keep < 5000 ? "within target" : "ABOVE TARGET");
  }
  curl_global_cleanup();
}
