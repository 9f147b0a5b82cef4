#!/bin/sh
# The start-up check of the app's hold on PAPPL 1.3.1 (app/pappl_binding.h).
# The app refuses to serve, with one line naming the function and the PAPPL
# it needs, before it listens or writes anything:
#  - built so that it does not export one of its replacements
#    (vk208-printer-app-unbound, as one built with -fvisibility=hidden);
#  - when libpappl's slot for a replacement holds libpappl's own definition,
#    as a libpappl that binds calls to itself has it: a preloaded library
#    (app_repoint_slot) makes it so, for a call through the PLT
#    (papplJobGetName) and for an address PAPPL takes (_papplClientRun, its
#    connection threads).
# The app itself passes the check and goes on to read its options; the
# app's other tests see it serve.
name=app_binding
. "$(dirname "$0")/lib.sh"

unbound=$build/app/vk208-printer-app-unbound
repoint=$build/tests/app/app_repoint_slot.so
[ -x "$app_bin" ] && [ -x "$unbound" ] && [ -f "$repoint" ] || skip "the app or its test builds are not built"
# A sanitizer's runtime must come first among the preloaded libraries.
preload=$(ldd "$app_bin" | awk '/lib(a|ub)san/ {printf "%s:", $3}')$repoint

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vk208-binding.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# run BINARY PORT [VAR=VALUE...]: the server sub-command in the sandbox,
# bounded, in the environment given, with its output in $scratch/out and
# its status in $status.
run() {
  rm -rf "$scratch/home" && mkdir "$scratch/home"
  status=0
  run_bin=$1 run_port=$2
  shift 2
  HOME=$scratch/home TMPDIR=$scratch/home "$sandbox" -- timeout 20 env "$@" "$run_bin" server -o "server-port=$run_port" \
    -o listen-hostname=localhost -o "spool-directory=$scratch/home/spool" \
    -o "state-file=$scratch/home/state" -o "log-file=$scratch/home/log" \
    >"$scratch/out" 2>&1 </dev/null || status=$?
}

# refused WHAT EXPECTED BINARY [VAR=VALUE...]: BINARY says EXPECTED alone.
refused() {
  refused_what=$1 refused_expected="vk208-printer-app: PAPPL 1.3.1 is needed: $2" refused_bin=$3
  shift 3
  run "$refused_bin" "$(free_port)" "$@"
  out=$(cat "$scratch/out")
  [ "$status" = 1 ] || fail "$refused_what: exit status $status, expected 1; output: $out"
  [ "$out" = "$refused_expected" ] || fail "$refused_what: said '$out', expected the one line '$refused_expected'"
  # Refused before the system was made: no log, spool, state or socket.
  leftovers=$(ls -A "$scratch/home")
  [ -z "$leftovers" ] || fail "$refused_what: left $leftovers behind"
  say "$refused_what: refused: $out"
}

refused "the unbound build" "this program does not export its replacement of papplClientHTMLAuthorize \
(built with -fvisibility=hidden?): calls to it reach the one in libpappl.so.1." "$unbound"
for function in papplJobGetName _papplClientRun; do
  refused "$function bound inside libpappl" "libpappl's calls to $function do not reach this program's \
replacement but the one in libpappl.so.1." "$app_bin" "LD_PRELOAD=$preload" "VK208_REPOINT=$function"
done

# The app passes the check: it goes on to refuse the bad port.
run "$app_bin" x
out=$(cat "$scratch/out")
case $out in
  *"PAPPL 1.3.1 is needed"*) fail "the app failed its own check: $out" ;;
  "vk208-printer-app: bad server-port 'x'"*) say "the app passes the check" ;;
  *) fail "the app with a bad port said: $out" ;;
esac
