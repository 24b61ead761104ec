#!/usr/bin/env bash
# `make test`: installs what is missing, builds the shipped program with its
# tests and the automation build for the window tests, and runs every test.
# The window tests start their own Xvfb display; no display is needed here.
# `scripts/test.sh unit` stops short of the window: the shipped build with
# its tests, and every test but the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scope=${1:-all}
case "$scope" in
  all | unit) ;;
  *)
    echo "usage: $0 [all|unit]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh test
scripts/build.sh test
[ "$scope" = unit ] || scripts/build.sh automation

if [ -f tests/page/package-lock.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

status=0
if [ "$scope" = unit ]; then
  ctest --test-dir build/test --output-on-failure -j2 --label-exclude window || status=1
else
  ctest --test-dir build/test --output-on-failure -j2 || status=1
  ctest --test-dir build/automation --output-on-failure || status=1
fi
exit "$status"
