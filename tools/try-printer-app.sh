#!/bin/sh
# Tries the Printer Application without a printer: starts vk208-printer-app
# on a free loopback port with its state, spool and log in a scratch
# directory and one printer `vk208` on a file: device, prints DOCUMENT
# through IPP (default tests/fixtures/docs/text-page.pdf), shows the
# printer's web page address and renders what was printed into PNG pages.
#
#   tools/try-printer-app.sh [DOCUMENT]
#   tools/try-printer-app.sh --serve PORT DIR
#
# --serve only starts the app, in the foreground, listening on loopback
# port PORT and writing nothing outside DIR (state DIR/vk208-printer-app.state,
# spool DIR/spool, log DIR/vk208-printer-app.log, HOME, TMPDIR and
# XDG_RUNTIME_DIR = DIR); it prints the printer's URI,
# ipp://localhost:PORT/ipp/print/vk208, on a line of its own once the
# printer takes jobs. Each job's printer stream replaces DIR/vk208.prn;
# file: devices are accepted inside DIR only. VK208_SERVER_OPTIONS adds
# server options ("client-timeout=5 admin-group=lpadmin": NAME=VALUE words).
# SIGTERM or SIGINT stop it. More printers can be added to the running
# server with the app's own sub-command under the same environment:
#   HOME=DIR TMPDIR=DIR XDG_RUNTIME_DIR=DIR BUILD/app/vk208-printer-app \
#     add -d NAME -v file://DIR/NAME.prn -m vk208
#
# The app, filter and PPD come from the build tree: VK208_BUILD_DIR, default
# build; without --serve the script builds them first (cmake --build build
# --target vk208-printer-app rastertovk208 vk208-preview).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VK208_BUILD_DIR:-$top/build}
app=$build/app/vk208-printer-app

usage() {
  sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//'
  exit "$1"
}

need() {
  [ -x "$1" ] || { echo "try-printer-app.sh: $1 is missing; build it first (cmake --build $build)" >&2; exit 1; }
}

# Runs the command in place of the calling (background) shell, so $! is
# the command's pid, in a host name of its own when that matters: see serve.
jailed() {
  if [ "$(id -u)" = 0 ] && [ -z "${VK208_IN_SANDBOX:-}" ]; then exec "$top/tools/sandbox.sh" --host-only -- "$@"; fi
  exec "$@"
}

# serve PORT DIR: runs the app until it ends; prints the URI when ready.
serve() {
  port=$1 dir=$(cd "$2" && pwd)
  need "$app"
  need "$build/filter/rastertovk208"
  export HOME="$dir" TMPDIR="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir"
  export VK208_FILTER="$build/filter/rastertovk208" VK208_PPD="$top/ppd/vk208.ppd"
  mkdir -p "$dir/spool"
  # Run by hand as root, the server gets a host name and /etc/hostname of its
  # own: whatever renames the host inside it leaves the machine's alone. (The
  # tests run this script in the sandbox runner already; an ordinary user
  # cannot rename the machine.)
  jailed "$app" server -o listen-hostname=localhost -o server-port="$port" -o server-hostname=localhost \
    -o state-file="$dir/vk208-printer-app.state" -o spool-directory="$dir/spool" \
    -o log-file="$dir/vk208-printer-app.log" -o log-level="${VK208_LOG_LEVEL:-info}" \
    -o create-printer=vk208 -o create-device-uri="file://$dir/vk208.prn" -o file-device-directory="$dir" \
    $(for extra in ${VK208_SERVER_OPTIONS:-}; do printf ' -o %s' "$extra"; done) &
  pid=$!
  trap 'kill -TERM $pid 2>/dev/null; wait $pid; exit 0' TERM INT
  uri=ipp://localhost:$port/ipp/print/vk208
  tries=0
  until ipptool -q -T 2 "$uri" get-printer-attributes.test >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || true
      echo "try-printer-app.sh: the app did not start; see $dir/vk208-printer-app.log" >&2
      exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      kill -TERM "$pid"; wait "$pid" || true
      echo "try-printer-app.sh: the app did not answer on port $port" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "$uri"
  # wait returns early when a trapped signal arrives; the trap ends the app.
  while kill -0 "$pid" 2>/dev/null; do wait "$pid" || true; done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "${1:-}" in
  -h|--help) usage 0 ;;
  --serve)
    [ $# -eq 3 ] || usage 2
    serve "$2" "$3"
    exit 0 ;;
esac
[ $# -le 1 ] || usage 2
document=${1:-$top/tests/fixtures/docs/text-page.pdf}
[ -r "$document" ] || { echo "try-printer-app.sh: cannot read $document" >&2; exit 1; }
document=$(cd "$(dirname "$document")" && pwd)/$(basename "$document")
# Trying it is a newcomer's first step: build what is missing or out of
# date (--serve, used by the tests, expects a built tree).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vk208-printer-app rastertovk208 vk208-preview -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
need "$build/tools/vk208-preview"

dir=$(mktemp -d "${TMPDIR:-/tmp}/vk208-try.XXXXXX")
port=$(free_port)
"$0" --serve "$port" "$dir" >"$dir/serve.out" 2>&1 &
server=$!
trap 'kill -TERM $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
tries=0
until grep -q '^ipp://' "$dir/serve.out" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || { cat "$dir/serve.out" >&2; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "try-printer-app.sh: the app did not start" >&2; exit 1; }
  sleep 0.1
done
uri=$(grep '^ipp://' "$dir/serve.out")

case "$document" in
  *.pdf) format=application/pdf ;;
  *.pwg) format=image/pwg-raster ;;
  *.urf) format=image/urf ;;
  *.jpg|*.jpeg) format=image/jpeg ;;
  *.png) format=image/png ;;
  *) format=application/octet-stream ;;
esac
# The tests' own requests: Print-Job, then the job's state until it ends.
requests=$top/tests/app
status=0
ipptool -t -d doc="$document" -d format="$format" "$uri" "$requests/print-job.test" >"$dir/print.report" || status=$?
cat "$dir/print.report"
[ "$status" = 0 ] || exit "$status"
job=$(sed -n 's/^ *job-id (integer) = //p' "$dir/print.report" | head -n 1)
job_state() { ipptool -t -d job="$job" "$uri" "$requests/job-attrs.test" 2>/dev/null | sed -n 's/^ *job-state (enum) = //p'; }
deadline=$(($(date +%s) + 120))
until case $(job_state) in completed | aborted | canceled) true ;; *) false ;; esac; do
  [ "$(date +%s)" -lt "$deadline" ] || { echo "try-printer-app.sh: job $job did not end within 120 s; see $dir/vk208-printer-app.log" >&2; exit 1; }
  sleep 0.1
done
ipptool -t -d job="$job" "$uri" "$requests/job-attrs.test"
echo "Web page: http://localhost:$port/ (printer: http://localhost:$port/vk208)"
echo "Printer stream: $dir/vk208.prn"
"$build/tools/vk208-preview" -q -o "$dir/page" "$dir/vk208.prn"
ls "$dir"/page*.png
echo "Its sub-commands reach it with TMPDIR set: TMPDIR=$dir $build/app/vk208-printer-app status"
echo "Its log: $dir/vk208-printer-app.log"
if [ -t 0 ]; then
  echo "The app keeps running until you press Enter."
  read -r _ || true
else
  echo "Not run from a terminal: the app stops now."
fi
