#!/usr/bin/env bash
# `make test`: installs what is missing, builds the shipped program with its
# tests, the automation build for the window tests and the sanitize build of
# the unit tests, and runs every test.
# The window tests start their own Xvfb display; no display is needed here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
scripts/build.sh test
scripts/build.sh automation
scripts/build.sh sanitize

if [ -f tests/page/package-lock.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

status=0
ctest --test-dir build/test --output-on-failure -j2 || status=1
ctest --test-dir build/automation --output-on-failure || status=1
# The unit tests once more under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer: any finding ends the test with a failure.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --label-regex '^unit$' --output-on-failure -j2 || status=1
exit "$status"
