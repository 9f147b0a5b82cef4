#!/bin/sh
# The state file survives what a server meets: each case restarts the app
# on the state it left and looks at the printers, their settings and the
# queued jobs through IPP.
#
# (1) kill -9 during saves, round after round, while held jobs keep
#     arriving (some hundred queued, so that a save takes a while): both
#     printers, a location holding '#', '"' and '\' (read back the same),
#     and every job saved when the round began, come back each time; the
#     spool keeps the documents of those jobs and of no other.
# (2) A damaged line (a field removed from the first printer's line): that
#     printer is dropped, the log says so, the file as it was is kept in
#     STATE.damaged, and the other printer comes back with its location and
#     jobs.
# (3) The file-device-directory missing at start (a disk not mounted yet):
#     the printer on it and its held jobs come back; a new job waits, and
#     prints once the directory is there.
# (4) The filesystem of the state and the spool full during a save (a
#     small tmpfs, mounted in a private mount namespace this script runs
#     in): the state file stays as it was and the log says the save failed;
#     once there is room the change is saved, and after kill -9 and a
#     restart the printer, its new location and its held jobs are there.
# (5) A location with line breaks that would be entries of their own
#     ("HoldNewJobs", "</Printer>"), sent as raw IPP: refused, or saved with
#     spaces in their place; never a line of the state file.
#
#   app_state.sh BUILD_DIR
name=app_state
if [ -z "${VK208_STATE_NAMESPACE:-}" ]; then
  export VK208_STATE_NAMESPACE=1
  if unshare -m true 2>/dev/null; then exec unshare -m --propagation private sh "$0" "$@"; fi
  exec unshare -U -r -m --propagation private sh "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
small=$scratch/small
trap 'st=$?; umount "$small" 2>/dev/null; (exit $st); cleanup' EXIT

d=$scratch/docs
pwg_pages "$d/one.pwg" 1

# The held Print-Job of app_access's, as this user.
held_job="-d doc=$d/one.pwg -d requester=$(id -un) -d title=held -d format=image/pwg-raster -d hold=indefinite"
# hold URI COUNT: COUNT held Print-Jobs, one connection.
hold() {
  hold_file=$scratch/hold-$2.test
  [ -f "$hold_file" ] || for _ in $(seq "$2"); do cat "$tests_app/app_access-submit.test"; done >"$hold_file"
  # shellcheck disable=SC2086  # $held_job: ipptool's -d options
  timeout 120 ipptool -T 20 $held_job "$1" "$hold_file" >/dev/null 2>&1
}
# hold_each URI COUNT: the same, a connection each: PAPPL saves as it accepts each.
hold_each() {
  for _ in $(seq "$2"); do
    # shellcheck disable=SC2086
    timeout 20 ipptool -T 10 $held_job "$1" "$tests_app/app_access-submit.test" >/dev/null 2>&1 || return 0
  done
}
job_count() { ipp "$1" get-jobs.test which=not-completed | sed -n 's/^ *job-id (integer) = //p' | sort -u | wc -l; }
location() { ipp "$1" app_owner-printer.test | attr printer-location; }
set_location() {
  ipp "$1" app_owner-set-printer.test "location=$2" >"$scratch/set.report" ||
    { cat "$scratch/set.report" >&2; fail "Set-Printer-Attributes printer-location on $1 failed"; }
}
printer_there() { ipp "$1" app_owner-printer.test >/dev/null; }
uri_of() { echo "ipp://localhost:$app_port/ipp/print/$1"; }
state_file() { echo "$app_dir/vk208-printer-app.state"; }
# all_saved COUNT: the state file lists COUNT held jobs (or more: one saved
# before its document came is aborted as it loads).
all_saved() { [ "$(grep -c '^Job .* state="4"' "$(state_file)" 2>/dev/null)" -ge "$1" ]; }
# kill_app: kill -9, as a crash or the OOM killer would.
kill_app() {
  kill -KILL "$app_pid" 2>/dev/null
  wait_for 15 app_gone || fail "the app's wrapper did not end after kill -9"
  wait "$app_wrapper" 2>/dev/null
  app_wrapper='' app_pid=''
}

# --- (1) kill -9 during saves -------------------------------------------

start_app "$scratch/crash"
add_printer two
odd='Room #3 "B" \x, #4'
set_location "$app_uri" "$odd"
want_location=$(location "$app_uri")
hold "$(uri_of two)" 20
hold "$app_uri" 100
rounds=8
round=1
while [ $round -le $rounds ]; do
  known=$(job_count "$app_uri")
  known_two=$(job_count "$(uri_of two)")
  # Saves come at most twice a second: the round starts once all are saved.
  wait_for 10 all_saved $((known + known_two)) || fail "round $round: the state file does not list the $((known + known_two)) jobs"
  hold_each "$app_uri" 400 &
  submitter=$!
  # A different moment of the stream each round.
  sleep "0.$((200 + round * 90))"
  kill_app
  wait "$submitter" 2>/dev/null
  size=$(wc -c <"$(state_file)")
  start_app "$app_dir"
  printer_there "$(uri_of two)" || fail "round $round: printer two is gone after kill -9 (state file of $size bytes)"
  now=$(job_count "$app_uri")
  now_two=$(job_count "$(uri_of two)")
  got_location=$(location "$app_uri")
  say "round $round: kill -9 with $size bytes of state; jobs $known -> $now (vk208), $known_two -> $now_two (two)"
  [ "$got_location" = "$want_location" ] ||
    fail "round $round: vk208's location reads '$got_location' after kill -9, not '$want_location'"
  [ "$now" -ge "$known" ] || fail "round $round: vk208 knows $now jobs after kill -9, $known before the round"
  [ "$now_two" -ge "$known_two" ] || fail "round $round: printer two knows $now_two jobs after kill -9, not $known_two"
  round=$((round + 1))
done
[ "$now" -ge 300 ] || fail "after $rounds rounds vk208 holds only $now jobs: the kills did not come while saves were busy"
# What the kills took before a save is gone from the spool too: every
# document there is a job's of the state file (printer id, job id).
known_jobs() {
  awk '/^<Printer / { match($0, / id="[0-9]+"/); p = substr($0, RSTART + 5, RLENGTH - 6) + 0 }
       /^Job / { match($0, / id="[0-9]+"/); print p, substr($0, RSTART + 5, RLENGTH - 6) + 0 }' "$(state_file)" | sort -u
}
spool_jobs() {
  find "$app_dir/spool" -name 'p*j*-*.pwg' | sed 's|.*/p0*\([0-9]*\)j0*\([0-9]*\)-.*|\1 \2|' | sort -u
}
documents=$(spool_jobs | wc -l)
orphans=$(spool_jobs | comm -23 - "$(known_jobs >"$scratch/known"; echo "$scratch/known")" | wc -l)
[ "$orphans" = 0 ] || fail "after $rounds kills the spool holds $orphans documents of jobs the state does not know"
say "the spool holds $documents documents, each a job's of the state"

# --- (2) a damaged line -------------------------------------------------

known=$(job_count "$app_uri")
stop_app
cp "$(state_file)" "$scratch/before-damage.state"
grep -m 1 '^<Printer ' "$scratch/before-damage.state" | grep -q ' name="two"' ||
  fail "printer two's entry is not the first of the state file"
# The first printer's line (two's: PAPPL keeps them by name) loses its did="..." field.
sed '0,/^<Printer /s/ did="[^"]*"//' "$scratch/before-damage.state" >"$scratch/damaged.state"
cmp -s "$scratch/damaged.state" "$scratch/before-damage.state" && fail "the test could not damage the state file"
cp "$scratch/damaged.state" "$(state_file)"
cp "$app_dir/vk208-printer-app.log" "$scratch/log-before-damage"
start_app "$app_dir"
got_location=$(location "$app_uri")
[ "$got_location" = "$want_location" ] ||
  fail "after a damaged line of printer two, vk208's location reads '$got_location', not '$want_location'"
[ "$(job_count "$app_uri")" = "$known" ] ||
  fail "after a damaged line of printer two, vk208 knows $(job_count "$app_uri") jobs, not $known"
cmp -s "$app_dir/vk208-printer-app.state.damaged" "$scratch/damaged.state" ||
  fail "the damaged state file was not kept as it was in vk208-printer-app.state.damaged"
diff "$scratch/log-before-damage" "$app_dir/vk208-printer-app.log" | grep -q 'of the state file is damaged' ||
  fail "the log does not name the damaged line"
say "a damaged line cost printer two alone; vk208 came back with its $known jobs"
stop_app

# --- (3) the device directory missing at start --------------------------

devices=$scratch/devices
mkdir -p "$devices"
VK208_SERVER_OPTIONS="file-device-directory=$devices create-device-uri=file://$devices/vk208.prn"
export VK208_SERVER_OPTIONS
start_app "$scratch/mount"
set_location "$app_uri" 'Basement'
hold "$app_uri" 3
stop_app
mv "$devices" "$devices.away"
start_app "$app_dir"
[ "$(location "$app_uri")" = Basement ] || fail "the printer on a missing directory came back without its location"
[ "$(job_count "$app_uri")" = 3 ] || fail "the printer on a missing directory came back with $(job_count "$app_uri") held jobs, not 3"
job=$(submit "$app_uri" "$d/one.pwg" image/pwg-raster) || exit 1
sleep 2
case $(state_number "$(job_state "$app_uri" "$job")") in 3 | 4 | 5) ;; *) fail "job $job ended with its device directory missing" ;; esac
mv "$devices.away" "$devices"
attrs=$(wait_job "$app_uri" "$job" 60) || exit 1
[ "$(state_number "$(echo "$attrs" | attr job-state)")" = 9 ] || fail "job $job did not complete once the directory was there"
[ -s "$devices/vk208.prn" ] || fail "job $job completed but $devices/vk208.prn is empty"
say "with its directory missing the printer kept its jobs; a new one printed once the directory came"
stop_app
unset VK208_SERVER_OPTIONS

# --- (4) a full filesystem during a save --------------------------------

mkdir -p "$small"
mount -t tmpfs -o size=1m tmpfs "$small" || fail "cannot mount a tmpfs in the test's mount namespace"
mkdir -p "$small/spool"
VK208_SERVER_OPTIONS="state-file=$small/vk208-printer-app.state spool-directory=$small/spool"
export VK208_SERVER_OPTIONS
start_app "$scratch/full"
set_location "$app_uri" 'Before'
hold "$app_uri" 2
state_has_jobs() { [ "$(grep -c '^Job ' "$small/vk208-printer-app.state" 2>/dev/null)" = 2 ]; }
wait_for 10 state_has_jobs || fail "the state file never listed the 2 held jobs"
cp "$small/vk208-printer-app.state" "$scratch/before-full.state"
dd if=/dev/zero of="$small/filler" bs=4k 2>/dev/null
lines_before=$(wc -l <"$app_dir/vk208-printer-app.log")
set_location "$app_uri" 'After'
save_failed() { tail -n +"$lines_before" "$app_dir/vk208-printer-app.log" | grep -q 'Could not save the state'; }
wait_for 10 save_failed || problem "the log does not say that the save on a full disk failed"
cmp -s "$small/vk208-printer-app.state" "$scratch/before-full.state" ||
  problem "the state file changed during a save on a full disk ($(wc -c <"$scratch/before-full.state") bytes before, $(wc -c <"$small/vk208-printer-app.state") after)"
# Once there is room again, the change made meanwhile is saved.
rm -f "$small/filler"
saved_after() { grep -q '^Location After$' "$small/vk208-printer-app.state"; }
wait_for 30 saved_after || problem "30 s after the disk had room again, the change made while it was full is not saved"
kill_app
start_app "$app_dir"
[ "$(location "$app_uri")" = After ] || problem "after a full disk the location reads '$(location "$app_uri")', not 'After'"
[ "$(job_count "$app_uri")" = 2 ] || problem "after a full disk the printer knows $(job_count "$app_uri") held jobs, not 2"
stop_app
umount "$small"
unset VK208_SERVER_OPTIONS

# --- (5) line breaks in a value -----------------------------------------

cat >"$scratch/set-location.py" <<'PY'
# set-location.py URI VALUE: Set-Printer-Attributes printer-location VALUE,
# its \n and \r escapes made line breaks; prints the status code.
import http.client, struct, sys, urllib.parse
uri = sys.argv[1]
value = sys.argv[2].replace("\\n", "\n").replace("\\r", "\r").encode()
u = urllib.parse.urlparse(uri.replace("ipp://", "http://"))
def attr(tag, name, val):
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(val)) + val
body = struct.pack(">BBHI", 2, 0, 0x0013, 1) + b"\x01"
body += attr(0x47, "attributes-charset", b"utf-8") + attr(0x48, "attributes-natural-language", b"en")
body += attr(0x45, "printer-uri", uri.encode()) + attr(0x42, "requesting-user-name", b"root")
body += b"\x04" + attr(0x41, "printer-location", value) + b"\x03"
c = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
c.request("POST", u.path, body, {"Content-Type": "application/ipp"})
print("0x%04x" % struct.unpack(">H", c.getresponse().read()[2:4])[0])
PY
start_app "$scratch/text"
set_location "$app_uri" 'Hall'
status=$(python3 "$scratch/set-location.py" "$app_uri" 'Desk\nHoldNewJobs\r\n</Printer>') ||
  fail "the raw Set-Printer-Attributes request got no answer"
stop_app
text_state=$app_dir/vk208-printer-app.state
if grep -q '^HoldNewJobs' "$text_state" || [ "$(grep -c '^</Printer>' "$text_state")" != 1 ]; then
  fail "a location with line breaks (status $status) added lines to the state file: $(grep -n 'HoldNewJobs\|Printer>' "$text_state" | tr '\n' ' ')"
fi
start_app "$app_dir"
got_location=$(location "$app_uri")
case $got_location in
  Hall | 'Desk HoldNewJobs  </Printer>') ;;
  *) fail "the location with line breaks (status $status) reads '$got_location' after a restart" ;;
esac
say "a location with line breaks (status $status) reads '$got_location' after a restart, no line of its own"
stop_app
[ -z "$problems" ] || fail "$problems"
say "ok"
