#!/usr/bin/env bash
# Runs a command in this checkout as a newcomer would on a pristine Debian:
# a throwaway overlay over a minimal Debian root (debootstrap minbase plus
# git, make and sudo), with a copy of the working tree (committed and
# uncommitted files, nothing that .gitignore leaves out). Every run starts
# from the clean base and leaves nothing behind but the Debian packages the
# command built (build/package/*.deb inside), which it copies to
# build/package/ of this checkout.
#
# Usage: scripts/fresh-check.sh [--user] <bookworm|trixie> [command ...]
# Ending this script (Ctrl+C, SIGTERM) ends everything it started.
#   --user   run the command as an ordinary user with sudo, not as root
#   command  defaults to `make test`
# The build-time settings (BQ_DEFAULT_API_URL, BQ_DEFAULT_CHECK_EVERY,
# BQ_CHECK_EVERY) and SOURCE_DATE_EPOCH reach the command when they are set;
# nothing else of the caller's environment does:
#   BQ_DEFAULT_API_URL=https://reports.example.org/v1/report \
#     scripts/fresh-check.sh trixie scripts/package.sh
#
# The base roots, and the packages downloaded into them, are kept under
# $BQ_FRESH_CACHE (default /var/cache/bq-fresh-check); a missing root is made
# again. The Debian mirror
# is the host's own (the first deb822 URIs or `deb` line of its APT sources)
# unless $BQ_FRESH_MIRROR names one. Needs root (or sudo) on the host.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--user] <bookworm|trixie> [command ...]" >&2
  exit 2
}

# What the command gets of the caller's environment.
settings=(BQ_DEFAULT_API_URL BQ_DEFAULT_CHECK_EVERY BQ_CHECK_EVERY SOURCE_DATE_EPOCH)

original_args=("$@")
as_user=0
if [ "${1:-}" = --user ]; then
  as_user=1
  shift
fi
suite=${1:-}
case "$suite" in
  bookworm | trixie) shift ;;
  *) usage ;;
esac
[ $# -gt 0 ] || set -- make test

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env="BQ_FRESH_CACHE,BQ_FRESH_MIRROR,CI$(printf ',%s' "${settings[@]}")" \
    "$0" "${original_args[@]}"
fi

cache=${BQ_FRESH_CACHE:-/var/cache/bq-fresh-check}
base=$cache/$suite

host_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }')
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }')
  fi
  [ -n "$uri" ] || {
    echo "fresh-check: no Debian mirror in the host's APT sources; set BQ_FRESH_MIRROR" >&2
    exit 1
  }
  echo "$uri"
}

if [ ! -d "$base" ]; then
  if ! command -v debootstrap >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  fi
  mirror=${BQ_FRESH_MIRROR:-$(host_mirror)}
  echo "fresh-check: making the pristine $suite root in $base (from $mirror)"
  mkdir -p "$cache"
  partial=$(mktemp -d "$cache/$suite.partial.XXXXXX")
  trap 'rm -rf "$partial"' EXIT
  debootstrap --variant=minbase --include=git,make,sudo "$suite" "$partial" "$mirror" \
    >"$partial.log" 2>&1 || {
    tail -n 30 "$partial.log" >&2
    exit 1
  }
  rm -f "$partial.log"
  # The package lists are refreshed by the project's own set-up, as on a
  # newly installed machine; an empty cache keeps the base small.
  rm -rf "$partial"/var/cache/apt/archives/*.deb "$partial"/var/lib/apt/lists/*_Packages
  mv "$partial" "$base"
  trap - EXIT
fi

run=$(mktemp -d /var/tmp/bq-fresh.XXXXXX)
trap 'rm -rf "$run"' EXIT
mkdir "$run/upper" "$run/work" "$run/root"

# The working tree as git sees it: committed and uncommitted, not ignored.
project=/home/builder/project
mkdir -p "$run/upper$project"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$run/upper$project"

# The registries are reached as the host reaches them: the host's
# certificate authorities go in beside the system's own.
host_ca=/usr/local/share/host-ca-certificates.crt
mkdir -p "$run/upper$(dirname "$host_ca")"
cp /etc/ssl/certs/ca-certificates.crt "$run/upper$host_ca"

# The steps inside the private mount and process namespaces: the overlay,
# the kernel's file systems, the host's name resolution, then the command.
# The root is entered with pivot_root, not chroot: the kernel refuses a user
# namespace to a chrooted process, and the window tests need one when they
# run as an ordinary user.
inner=$(
  cat <<'INNER'
set -euo pipefail
root=$RUN/root
mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=$BASE,upperdir=$RUN/upper,workdir=$RUN/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$root/run"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# debootstrap leaves out what an installed system has for the loopback names.
[ -e "$root/etc/hosts" ] ||
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(uname -n)" >"$root/etc/hosts"
# Downloaded packages are kept between runs (only the download is saved:
# every run installs them anew). Each run sees the kept ones through an
# overlay of its own, so runs at the same time do not share apt's lock; what
# it downloads is added to the cache when it ends.
mkdir "$RUN/debs-upper" "$RUN/debs-work"
mount -t overlay overlay \
  -o "lowerdir=$DEBS,upperdir=$RUN/debs-upper,workdir=$RUN/debs-work" "$root/var/cache/apt/archives"
mkdir "$root/.host"
cd "$root"
pivot_root . .host
cd /
umount --lazy /.host
rmdir /.host
env=(HOME=/root USER=root)
userspec=()
if [ "$AS_USER" = 1 ]; then
  useradd --create-home --shell /bin/bash builder 2>/dev/null || true
  echo 'builder ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/builder
  chown -R builder:builder /home/builder
  env=(HOME=/home/builder USER=builder LOGNAME=builder)
  userspec=(--reuid=builder --regid=builder --init-groups)
fi
# The build-time settings that are set, even when empty (a build refuses
# an empty URL rather than quietly using its default).
for name in $SETTINGS; do
  [ -z "${!name+set}" ] || env+=("$name=${!name}")
done
# This shell stays the namespace's first process and reaps orphans, so the
# command gets signals and process ids as on a machine of its own.
setpriv "${userspec[@]}" /usr/bin/env -i "${env[@]}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI="${CI:-}" \
  NODE_EXTRA_CA_CERTS="$HOST_CA" npm_config_cafile="$HOST_CA" \
  /bin/bash -c 'cd "$0" && exec "$@"' "$PROJECT" "$@" &
wait $!
INNER
)

echo "fresh-check: $suite$([ $as_user -eq 1 ] && echo ' as a user with sudo'): $*"
status=0
debs=$cache/$suite-archives
mkdir -p "$debs/partial"
# unshare ignores SIGINT and SIGTERM while it waits; killing it ends the
# whole namespace (--kill-child), so an interrupted run leaves nothing behind.
RUN=$run BASE=$base DEBS=$debs PROJECT=$project HOST_CA=$host_ca AS_USER=$as_user \
  SETTINGS="${settings[*]}" \
  unshare --mount --pid --fork --kill-child /bin/bash -c "$inner" fresh-check "$@" &
namespace=$!
trap 'kill -KILL $namespace 2>/dev/null; wait $namespace; exit 130' INT TERM
wait $namespace || status=$?
find "$run/debs-upper" -maxdepth 1 -type f -name '*.deb' -exec cp -n -t "$debs" {} + 2>/dev/null || true
# The packages the command built outlive the run, owned as the checkout is.
for deb in "$run/upper$project"/build/package/*.deb; do
  [ -f "$deb" ] || continue
  mkdir -p build/package
  cp "$deb" build/package/
  chown "$(stat -c %u:%g .)" build build/package "build/package/${deb##*/}"
  echo "fresh-check: left build/package/${deb##*/}"
done
echo "fresh-check: $suite: exit $status"
exit "$status"
