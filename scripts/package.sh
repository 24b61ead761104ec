#!/usr/bin/env bash
# Builds the Debian package build/package/bq-wuq-pc-check-form_<version>_amd64.deb
# from the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
scripts/build.sh release
(cd build/release && cpack -B "$PWD/../package" >/dev/null)
ls build/package/*.deb
