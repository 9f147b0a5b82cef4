#!/bin/sh
# The start-up check of the app's hold on PAPPL 1.3.1 (app/pappl_binding.h).
# A build that does not export one of its replacements (vk208-printer-app-unbound,
# as one built with -fvisibility=hidden would not) refuses to serve with one
# line naming that function and the PAPPL it needs, before it listens or
# writes anything; the app itself passes the check and goes on to read its
# options. The app's other tests see it serve.
name=app_binding
. "$(dirname "$0")/lib.sh"

unbound=$build/app/vk208-printer-app-unbound
[ -x "$app_bin" ] && [ -x "$unbound" ] || skip "the app or its unbound test build is not built"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vk208-binding.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# run BINARY PORT: the server sub-command in the sandbox, bounded, with its
# output in $scratch/out and its status in $status.
run() {
  rm -rf "$scratch/home" && mkdir "$scratch/home"
  status=0
  HOME=$scratch/home TMPDIR=$scratch/home "$sandbox" -- timeout 20 "$1" server -o "server-port=$2" \
    -o listen-hostname=localhost -o "spool-directory=$scratch/home/spool" \
    -o "state-file=$scratch/home/state" -o "log-file=$scratch/home/log" \
    >"$scratch/out" 2>&1 </dev/null || status=$?
}

run "$unbound" "$(free_port)"
out=$(cat "$scratch/out")
expected="vk208-printer-app: PAPPL 1.3.1 is needed: this program does not export its replacement of \
papplClientHTMLAuthorize (built with -fvisibility=hidden?): libpappl's calls reach the one in libpappl.so.1."
[ "$status" = 1 ] || fail "the unbound build: exit status $status, expected 1; output: $out"
[ "$out" = "$expected" ] || fail "the unbound build said '$out', expected the one line '$expected'"
# Refused before the system was made: no log, spool, state or socket.
leftovers=$(ls -A "$scratch/home")
[ -z "$leftovers" ] || fail "the unbound build left $leftovers behind"
say "the unbound build refuses: $out"

# The app passes the check: it goes on to refuse the bad port.
run "$app_bin" x
out=$(cat "$scratch/out")
case $out in
  *"PAPPL 1.3.1 is needed"*) fail "the app failed its own check: $out" ;;
  "vk208-printer-app: bad server-port 'x'"*) say "the app passes the check" ;;
  *) fail "the app with a bad port said: $out" ;;
esac
