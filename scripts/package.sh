#!/usr/bin/env bash
# Builds the Debian package build/package/bq-wuq-pc-check-form_<version>_amd64.deb
# from the release build; <version> names the Debian release it was built on
# (1.0.24+deb12 on Debian 12, 1.0.24+deb13 on Debian 13).
# BQ_DEFAULT_API_URL in the environment becomes the package's built-in report
# URL (passed on by scripts/build.sh release):
#   BQ_DEFAULT_API_URL=https://reports.example.org/v1/report scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
scripts/build.sh release
(cd build/release && cpack -B "$PWD/../package" >/dev/null)
ls build/package/*.deb
