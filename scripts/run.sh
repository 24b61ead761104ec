#!/usr/bin/env bash
# `make run`: installs what is missing, builds, and starts the program with
# the given arguments. Without BQ_API_URL, and when port 3001 is free, a local
# report receiver answers the default URL for as long as the program runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
scripts/build.sh release

receiver_pid=
stop_receiver() {
  if [ -n "$receiver_pid" ]; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
}
trap stop_receiver EXIT

port_is_free() {
  ! /usr/bin/python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)
PY
}

if [ -z "${BQ_API_URL+set}" ] && port_is_free 3001; then
  /usr/bin/python3 tools/report_receiver.py --port 3001 &
  receiver_pid=$!
fi

status=0
build/release/bq-wuq-pc-check-form "$@" || status=$?
exit "$status"
