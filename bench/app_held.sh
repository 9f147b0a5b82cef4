#!/bin/sh
# What a new job costs the client while many jobs are held: the app on a
# free loopback port (state, spool and log in a scratch directory), jobs
# held (job-hold-until indefinite, a one-page PWG raster each) up to each
# count, then 40 submits of one more, a connection each (as clients do):
# the median, mean and longest wall time of a submit, ipptool's start
# included. Every save PAPPL makes lists every job, so a save's cost grows
# with the jobs held; this shows how much of it a client waits for.
#
#   bench/app_held.sh [COUNT...]        (default 0 200 1100)
#
# Builds into build-bench-app/ beside this directory (VK208_BUILD_DIR to use
# another build tree).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VK208_BUILD_DIR:-$top/build-bench-app}
[ $# -gt 0 ] || set -- 0 200 1100
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target vk208-printer-app rastertovk208 >/dev/null

work=$(mktemp -d /tmp/vk208-bench-held.XXXXXX)
app=
cleanup() {
  if [ -n "$app" ]; then
    kill -TERM "$app" 2>/dev/null || true
    while kill -0 "$app" 2>/dev/null; do sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pwgraster -r300 -sPAPERSIZE=letter -dcupsColorSpace=18 \
  -dcupsBitsPerColor=8 -sOutputFile="$work/page.pwg" -c showpage 2>/dev/null
one=$top/tests/app/app_access-submit.test
held_job="-d requester=$(id -un) -d title=held -d format=image/pwg-raster -d hold=indefinite"
for _ in $(seq 50); do cat "$one"; done >"$work/hold-50.test"

dir=$work/app
mkdir -p "$dir"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VK208_BUILD_DIR=$build VK208_LOG_LEVEL=warn "$top/tools/sandbox.sh" -- "$top/tools/try-printer-app.sh" --serve "$port" "$dir" \
  >"$dir.log" 2>&1 &
tries=0
until grep -q '^ipp://' "$dir.log" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 300 ] || { cat "$dir.log" >&2; echo "app_held.sh: the app did not start" >&2; exit 1; }
  sleep 0.1
done
# The app itself, under the sandbox runner and the try script.
app=$(pgrep -f "state-file=$dir/vk208-printer-app.state" | head -n 1)
uri=ipp://localhost:$port/ipp/print/vk208

held=0
for count in "$@"; do
  while [ "$held" -lt "$count" ]; do
    # shellcheck disable=SC2086  # $held_job: ipptool -d options
    ipptool $held_job -d doc="$work/page.pwg" "$uri" "$work/hold-50.test" >/dev/null
    held=$((held + 50))
  done
  sleep 1
  : >"$work/times"
  for _ in $(seq 40); do
    t0=$(date +%s%N)
    # shellcheck disable=SC2086
    ipptool $held_job -d doc="$work/page.pwg" "$uri" "$one" >/dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$work/times"
  done
  held=$((held + 40))
  sort -n "$work/times" | awk -v n="$count" '{ t[NR] = $1; s += $1 }
    END { printf "%5d held: submit median %.1f ms, mean %.1f ms, longest %.1f ms\n", n, t[int((NR + 1) / 2)] / 1000, s / NR / 1000, t[NR] / 1000 }'
done
