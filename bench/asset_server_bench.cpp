// What one request of the internal scheme costs the main thread: URI
// resolution, lookup with Brotli decoding, the HTML text repair and the MIME
// choice, for each page file as the web view asks for it. Target: below
// 100 us for the largest file.
//
//   build/bench/bench/asset_server_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_server.hpp"
#include "assets/asset_table.hpp"
#include "recording_reporter.hpp"

namespace {

struct Request {
  const char* label;
  const char* uri;
};

// The start page is asked for as the origin itself.
const std::vector<Request> kRequests = {
    {"index.html", "app://localhost"},
    {"script.js", "app://localhost/script.js"},
    {"styles.css", "app://localhost/styles.css"},
    {"brumeko-logo.png", "app://localhost/brumeko-logo.png"},
};

void BM_ServeAsset(benchmark::State& state, const char* uri) {
  size_t body_size = 0;
  for (auto _ : state) {
    bq::AssetAnswer answer = bq::serve_asset(bq::embedded_assets(), uri);
    if (!answer.asset) {
      state.SkipWithError("no asset");
      break;
    }
    body_size = answer.asset->body.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["bytes"] = static_cast<double>(body_size);
}

void BM_LookupOnly(benchmark::State& state, std::string key) {
  for (auto _ : state) benchmark::DoNotOptimize(bq::lookup_asset(bq::embedded_assets(), key));
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, size_t> sizes;
  for (const Request& request : kRequests) {
    const std::string name = std::string("serve/") + request.label;
    benchmark::RegisterBenchmark(name.c_str(), BM_ServeAsset, request.uri)
        ->Unit(benchmark::kMicrosecond);
    const std::string key = std::string("/") + request.label;
    benchmark::RegisterBenchmark((std::string("lookup/") + request.label).c_str(), BM_LookupOnly,
                                 key)
        ->Unit(benchmark::kMicrosecond);
    auto answer = bq::serve_asset(bq::embedded_assets(), request.uri);
    sizes[request.label] = answer.asset ? answer.asset->body.size() : 0;
  }
  benchmark::Initialize(&argc, argv);
  bq::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::string largest;
  for (const auto& [label, size] : sizes) {
    if (largest.empty() || size > sizes[largest]) largest = label;
  }
  std::printf("\nper request (us):");
  for (const Request& request : kRequests) {
    std::printf("  %s %.1f (%zu bytes)", request.label,
                reporter.times[std::string("serve/") + request.label], sizes[request.label]);
  }
  const double worst = reporter.times["serve/" + largest];
  std::printf("\nlargest, %s: %.1f us (target < 100 us): %s\n", largest.c_str(), worst,
              worst < 100 ? "within target" : "ABOVE TARGET");
}
