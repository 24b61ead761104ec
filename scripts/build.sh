#!/usr/bin/env bash
# Configures and builds one of the project's build trees under build/.
#   release     the program as shipped (WebKit2GTK 4.0), no tests
#   test        the program as shipped, with the tests, warnings as errors
#   automation  the same program linked to 4.1 with WebDriver automation allowed
# The release build takes its built-in report URL from BQ_DEFAULT_API_URL in
# the environment; unset, the project's default (an earlier value is dropped).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:?usage: scripts/build.sh release|test|automation}
case "$kind" in
  release)
    flags=(-DBUILD_TESTING=OFF -UBQ_DEFAULT_API_URL)
    [ -z "${BQ_DEFAULT_API_URL+set}" ] || flags+=("-DBQ_DEFAULT_API_URL=$BQ_DEFAULT_API_URL")
    ;;
  test) flags=(-DBUILD_TESTING=ON -DWERROR=ON) ;;
  automation) flags=(-DENABLE_AUTOMATION=ON -DBUILD_TESTING=ON -DWERROR=ON) ;;
  *)
    echo "unknown build kind: $kind" >&2
    exit 2
    ;;
esac

# Debian's hardening flags (fortified functions, stack protector, read-only
# relocations bound at start-up), as a Debian package build would use them.
# Source paths are kept as they are so that debuggers find the files.
buildflag() {
  DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" dpkg-buildflags --get "$1"
}
cppflags=$(buildflag CPPFLAGS)
flags+=(
  "-DCMAKE_C_FLAGS=$cppflags $(buildflag CFLAGS)"
  "-DCMAKE_CXX_FLAGS=$cppflags $(buildflag CXXFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(buildflag LDFLAGS)"
  "-DCMAKE_SHARED_LINKER_FLAGS=$(buildflag LDFLAGS)"
)

cmake -S . -B "build/$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j"$(nproc)"
