#!/usr/bin/env bash
# Builds what the benchmarks need and runs them.
#   bench/run.sh startup      start-up and memory: ours, the bare WebKitGTK window, Chromium
#   bench/run.sh submission   submit click to process end, probes apart
#   bench/run.sh assets       the scheme handler's cost per page file
#   bench/run.sh report       the submission's own cost, in-process
#   bench/run.sh paste        a paste of 50 MiB: key press to the page's answer
#   bench/run.sh fleet        the nine o'clock herd: a fleet's kept reports against
#                             one server of fixed capacity, ours and a naive policy,
#                             in simulated time (--machines N, default 2000, up to
#                             10000; --quick: 500; --capacity C; --random-delay S
#                             tries another RandomizedDelaySec for the timer)
#   bench/run.sh all          all of them but fleet, one after the other
# Options after the name go to that benchmark (e.g. --runs 9); with "all",
# to the start-up and submission benchmarks. Needs root:
# the submission benchmark lays its probe programs over /usr/bin in a private
# mount namespace and reads kernel tracepoints.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
shift || true
case "$what" in
  startup | memory | submission | assets | report | paste | fleet | all) ;;
  *)
    echo "usage: $0 [startup|submission|assets|report|paste|fleet|all] [options]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh bench
if [ "$what" = fleet ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=ON >/dev/null
  cmake --build build/bench -j"$(nproc)" --target fleet_bench >/dev/null
  machines=2000
  capacity=200
  options=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --quick) machines=500 ;;
      --machines) machines=$2; shift ;;
      --capacity) capacity=$2; shift ;;
      --random-delay) options+=(--random-delay "$2"); shift ;;
      *) echo "unknown option for fleet: $1" >&2; exit 2 ;;
    esac
    shift
  done
  figures=build/bench/fleet.csv
  build/bench/bench/fleet_bench --machines "$machines" --capacity "$capacity" \
    "${options[@]}" --csv "$figures"
  /usr/bin/python3 bench/fleet_plot.py build/bench/fleet.svg "$capacity" "$figures"
  echo "picture: build/bench/fleet.svg"
  exit 0
fi
scripts/build.sh release >/dev/null
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j"$(nproc)" \
  --target asset_server_bench report_submit_bench bare_webview screen_watch >/dev/null

# The paste is observed through WebDriver: the automation build.
run_paste() {
  scripts/build.sh automation >/dev/null
  /usr/bin/python3 bench/paste_bench.py "$@"
}
run_startup() { /usr/bin/python3 bench/startup_bench.py "$@"; }
run_submission() { /usr/bin/python3 bench/submission_bench.py "$@"; }
run_assets() {
  build/bench/bench/asset_server_bench --benchmark_repetitions=7 \
    --benchmark_report_aggregates_only=true "$@"
}
run_report() {
  build/bench/bench/report_submit_bench --benchmark_repetitions=7 \
    --benchmark_report_aggregates_only=true "$@"
}

case "$what" in
  startup | memory) run_startup "$@" ;;
  submission) run_submission "$@" ;;
  assets) run_assets "$@" ;;
  report) run_report "$@" ;;
  paste) run_paste "$@" ;;
  all)
    run_startup "$@"
    echo
    run_submission "$@"
    echo
    run_assets
    echo
    run_report
    echo
    run_paste
    ;;
esac
