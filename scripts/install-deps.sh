#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing, packaging or
# benchmarking needs, on Debian 12 (bookworm) or 13 (trixie).
# Usage: scripts/install-deps.sh [run|test|package|bench]
# Quick and silent when everything is already there; sudo when not root.
set -euo pipefail

purpose=${1:-run}
case "$purpose" in
  run | test | package | bench) ;;
  *)
    echo "usage: $0 [run|test|package|bench]" >&2
    exit 2
    ;;
esac

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# sudo drops the environment: pass the front end on the command line.
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

lists_fresh=0
refresh_lists() {
  if [ $lists_fresh -eq 0 ]; then
    "${apt_get[@]}" update -qq
    lists_fresh=1
  fi
}

# Sets $chosen to the first of the candidates that is installed, else the
# first that the distribution offers: WebKit2GTK 4.0 where it still exists
# (Debian 12), 4.1 where it is gone (Debian 13).
choose_available() {
  local pkg
  for pkg in "$@"; do
    if installed "$pkg"; then
      chosen=$pkg
      return
    fi
  done
  refresh_lists
  for pkg in "$@"; do
    if [[ "$(apt-cache policy "$pkg" 2>/dev/null)" == *"Candidate: "[0-9]* ]]; then
      chosen=$pkg
      return
    fi
  done
  echo "install-deps: none of $* is offered by this distribution" >&2
  exit 1
}

choose_available libwebkit2gtk-4.0-dev libwebkit2gtk-4.1-dev
webkit_dev=$chosen

# Building and running the program.
run_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev "$webkit_dev"
  libbrotli-dev libcurl4-openssl-dev nlohmann-json3-dev
  libxcb1-dev  # the bounded X clipboard reader of the paste keys
  gettext libgettextpo-dev  # the page's translations, checked and built from po/
  ca-certificates fonts-noto-color-emoji
  python3
  bubblewrap xdg-dbus-proxy  # WebKit's sandbox for the web process
)

# Everything above, plus the tests' own tools: the 4.1 automation build,
# a headless display with a window manager, the WebDriver, the accessibility
# bus and its Python client, the screen reader Orca with its speech server
# and synthesizer, the fuzzer (the distribution's default clang
# with its libFuzzer runtime), Node.js for the page's tests, the servers
# and clients the tests start, and the locale sources a test builds a
# single-byte locale from (and the Orca test its Spanish one).
test_packages=(
  "${run_packages[@]}"
  libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox wmctrl x11-utils xdotool imagemagick
  xclip  # the X clipboard of the paste test
  weston  # the Wayland session of the window tests
  python3-selenium python3-pytest python3-pil
  dbus at-spi2-core python3-pyatspi
  orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng  # the screen reader's test
  clang libclang-rt-dev
  openssl curl desktop-file-utils systemd
  dpkg-dev file lintian
  locales
)

# Everything for the release build, plus what the Debian package needs:
# dpkg-shlibdeps and the file utility that CPack runs it with.
package_packages=(
  "${run_packages[@]}"
  dpkg-dev file
)

# Everything for the tests, plus what only the benchmarks use (bench/run.sh):
# Chromium as the kiosk-mode reference, perf for the kernel's tracepoints,
# XTEST for the pointer clicks, Xlib for the screen watcher, and matplotlib
# for the fleet benchmark's picture.
bench_packages=(
  "${test_packages[@]}"
  chromium linux-perf libxtst6 libx11-dev binutils util-linux python3-matplotlib
)

case "$purpose" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
esac

# Node.js runs the page's logic tests: the distribution's own when there is
# no node at all (a newer one installed otherwise will do as well).
if [ "$purpose" = test ] || [ "$purpose" = bench ]; then
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
  command -v npm >/dev/null 2>&1 || wanted+=(npm)
fi

missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
refresh_lists
"${apt_get[@]}" install -y -qq "${missing[@]}"
