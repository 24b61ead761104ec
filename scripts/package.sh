#!/usr/bin/env bash
# Builds the Debian package build/package/bq-wuq-pc-check-form_<version>_amd64.deb
# from the release build and prints its path. <version> names the Debian
# release it was built on (1.0.24+deb12 on Debian 12, 1.0.24+deb13 on 13).
# The build-time settings come from the environment (passed on by
# scripts/build.sh release); BQ_DEFAULT_API_URL is the built-in report URL:
#   BQ_DEFAULT_API_URL=https://reports.example.org/v1/report scripts/package.sh
# A package built with any setting other than the project's own is a site
# build, whose version goes on with "+site<date and time>.<digest>" and sorts
# above the plain one and every earlier site build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
scripts/build.sh release
# CPack names what it made: "CPack: - package: <path> generated."
made=$(cd build/release && cpack -B "$PWD/../package")
sed -n 's|^CPack: - package: .*/\([^/]*\.deb\) generated\.$|build/package/\1|p' <<<"$made"
