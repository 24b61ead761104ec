#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs.
# Usage: scripts/install-deps.sh [run|test|bench]
# Quick and silent when everything is already there; sudo when not root.
set -euo pipefail

purpose=${1:-run}

# Building and running the program.
run_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.0-dev
  libbrotli-dev libcurl4-openssl-dev nlohmann-json3-dev
  ca-certificates fonts-noto-color-emoji
  python3
)

# Everything above, plus the tests' own tools: the 4.1 automation build,
# a headless display with a window manager, the WebDriver, the fuzzer and
# the servers and clients the tests start.
test_packages=(
  "${run_packages[@]}"
  libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox wmctrl x11-utils xdotool imagemagick
  python3-selenium python3-pytest python3-pil
  clang-14 libclang-rt-14-dev
  openssl curl desktop-file-utils systemd
)

# Everything above, plus what only the benchmarks use (bench/run.sh): Chromium
# as the kiosk-mode reference, perf for the kernel's tracepoints, XTEST for
# the pointer clicks and Xlib for the screen watcher.
bench_packages=(
  "${test_packages[@]}"
  chromium linux-perf libxtst6 libx11-dev binutils util-linux
)

case "$purpose" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test|bench]" >&2
    exit 2
    ;;
esac

# Node.js runs the page's logic tests; any installed node will do.
if [ "$purpose" = test ] && ! command -v npm >/dev/null 2>&1; then
  wanted+=(nodejs npm)
fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}"
