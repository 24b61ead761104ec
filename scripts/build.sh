#!/usr/bin/env bash
# Configures and builds one of the project's build trees under build/.
#   release     the program as shipped (WebKit2GTK 4.0), no tests
#   test        the program as shipped, with the tests, warnings as errors
#   automation  the same program linked to 4.1 with WebDriver automation allowed
#   sanitize    the core libraries and their unit tests under AddressSanitizer
#               and UndefinedBehaviorSanitizer (any finding ends the test)
# The release build takes its built-in report URL from BQ_DEFAULT_API_URL and
# its built-in check period from BQ_DEFAULT_CHECK_EVERY in the environment;
# unset, the project's defaults (an earlier value is dropped).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:?usage: scripts/build.sh release|test|automation|sanitize}
case "$kind" in
  release)
    flags=(-DBUILD_TESTING=OFF -UBQ_DEFAULT_API_URL -UBQ_DEFAULT_CHECK_EVERY)
    [ -z "${BQ_DEFAULT_API_URL+set}" ] || flags+=("-DBQ_DEFAULT_API_URL=$BQ_DEFAULT_API_URL")
    [ -z "${BQ_DEFAULT_CHECK_EVERY+set}" ] ||
      flags+=("-DBQ_DEFAULT_CHECK_EVERY=$BQ_DEFAULT_CHECK_EVERY")
    ;;
  test) flags=(-DBUILD_TESTING=ON -DWERROR=ON) ;;
  automation) flags=(-DENABLE_AUTOMATION=ON -DBUILD_TESTING=ON -DWERROR=ON) ;;
  # Warnings are the test kind's business: the sanitizers' instrumentation
  # makes GCC's flow analysis see faults in libstdc++ that are not there.
  sanitize) flags=(-DBUILD_TESTING=ON -DWERROR=OFF) ;;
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

build_type=RelWithDebInfo
targets=()
if [ "$kind" = sanitize ]; then
  # Without the fortified functions: the sanitizers check those calls themselves.
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # GCC 12 sees uninitialised reads in <regex> under the sanitizers: not in the log.
  c_flags="$sanitizers -g -O1 -Wno-maybe-uninitialized"
  cxx_flags=$c_flags
  link_flags=$sanitizers
  build_type=Debug
  # Only what the unit tests run; the window, page and fuzz tests run in the other trees.
  targets=(--target unit_tests)
else
  c_flags="$(buildflag CPPFLAGS) $(buildflag CFLAGS)"
  cxx_flags="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)"
  link_flags=$(buildflag LDFLAGS)
fi
flags+=(
  "-DCMAKE_C_FLAGS=$c_flags"
  "-DCMAKE_CXX_FLAGS=$cxx_flags"
  "-DCMAKE_EXE_LINKER_FLAGS=$link_flags"
  "-DCMAKE_SHARED_LINKER_FLAGS=$link_flags"
)

cmake -S . -B "build/$kind" -DCMAKE_BUILD_TYPE="$build_type" "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j"$(nproc)" "${targets[@]}"
