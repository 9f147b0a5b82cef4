#!/bin/sh
# The queue tells the truth across a lost printer and a restart of the app.
#
# (1) The printer goes away in the middle of a job (a socket sink that reads
#     200 KB, drops the connection and stops listening): that job ends
#     aborted and the printer pauses (printer-state stopped, reason
#     offline). The next job waits, pending -- even once the printer listens
#     again, for longer than PAPPL's 5 s retry of a device -- until the owner
#     says Resume-Printer; then it prints, whole, and the printer is no
#     longer reported offline.
# (2) SIGTERM while a slow job prints (a 20-page PDF, 20 MB of printer
#     stream, into a sink that reads 200 KB/s) with three jobs queued behind
#     it: the app ends within a few seconds, and none of the programs it ran
#     for the job (pdftopdf, gstoraster, Ghostscript, rastertovk208)
#     outlives it. Started again on the same state and spool, it prints the
#     interrupted job again from its start (the app's choice: it never stays
#     "processing"), and then the queued jobs by themselves, no new job
#     needed, in the order they came (20, then 1, 2 and 3 pages, a PDF
#     between two PWG rasters).
#
# The sinks are python3 listeners on free loopback ports; each connection
# they take is kept in a file of its own, and each job's stream in it
# starts with INIT, so the jobs' order shows.
#
#   app_restart.sh BUILD_DIR
name=app_restart
. "$(dirname "$0")/lib.sh"

sink_pids=''
stop_sink() {  # stop_sink PID
  kill -TERM "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  sink_pids=$(echo "$sink_pids" | tr ' ' '\n' | grep -vx "$1" | tr '\n' ' ')
}
leftover_pids=''
# lib.sh's cleanup ends the app; the sinks and any program the app left
# behind (noted below, by pid) end here first.
trap 'st=$?; for p in $sink_pids $leftover_pids; do kill -KILL "$p" 2>/dev/null; done; (exit $st); cleanup' EXIT

cat >"$scratch/sink.py" <<'EOF'
# sink.py PORT DIR cut BYTES | record [BYTES_PER_SECOND]: a printer's socket.
# cut: one connection; after BYTES it is dropped and nothing listens any more.
# record: connection after connection, each into DIR/conn-NNN.prn (named so
# once the sender has closed it), read at BYTES_PER_SECOND (0: at once).
import os, signal, socket, struct, sys, time

signal.alarm(900)  # a sink the test forgot still ends
port, out, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
limit = int(sys.argv[4]) if len(sys.argv) > 4 else 0
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
# A small window: what the app has written is close to what was read.
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.bind(("127.0.0.1", port))
s.listen(16)
open(os.path.join(out, "listening"), "w").close()
count = 0
while True:
    c, _ = s.accept()
    count += 1
    path = os.path.join(out, "conn-%03d.prn" % count)
    got = 0
    with open(path + ".open", "wb") as f:
        while True:
            want = 65536 if mode != "cut" else min(65536, limit - got)
            data = c.recv(want) if want > 0 else b""
            if not data:
                break
            f.write(data)
            got += len(data)
            if mode == "record" and limit:
                time.sleep(len(data) / limit)
    if mode == "cut":
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        s.close()
        os.rename(path + ".open", path)
        open(os.path.join(out, "cut"), "w").close()
        sys.exit(0)
    c.close()
    os.rename(path + ".open", path)
EOF

# start_sink PORT DIR MODE [N]: sets sink_pid once it listens.
start_sink() {
  rm -rf "$2"
  mkdir -p "$2"
  python3 "$scratch/sink.py" "$@" 2>"$2.err" &
  sink_pid=$!
  sink_pids="$sink_pids $sink_pid"
  wait_for 10 test -e "$2/listening" || { cat "$2.err" >&2; fail "the sink on port $1 did not listen"; }
}
connections() { find "$1" -name 'conn-*.prn' | sort; }
connection_count() { connections "$1" | wc -l; }
# The page count of each job the device got, in order, over all its
# finished connections (a socket device keeps its connection open from one
# job to the next while jobs are queued): each job's stream starts with
# INIT and each page ends with PAGEFEED. "-" for a connection
# vk208-preview rejects.
job_pages() {
  for c in $(connections "$1"); do
    if pages_of "$c" >/dev/null 2>&1; then
      "$preview" "$c" | awk '$2 == "INIT" { if (n != "") printf "%s ", n; n = 0 } $2 == "PAGEFEED" { n++ } END { if (n != "") printf "%s ", n }'
    else
      printf -- '- '
    fi
  done
}
all_closed() { [ "$(connection_count "$1")" -ge 1 ] && [ -z "$(find "$1" -name '*.open')" ]; }

printer_report() { ipp "ipp://localhost:$app_port/ipp/print/$1" app_restart-printer.test; }
printer_state() {
  case $(printer_report "$1" | attr printer-state) in
    idle | 3) echo 3 ;; processing | 4) echo 4 ;; stopped | 5) echo 5 ;; *) echo '?' ;;
  esac
}
offline_stopped() {
  report=$(printer_report "$1")
  case $(echo "$report" | attr printer-state) in stopped | 5) ;; *) return 1 ;; esac
  echo "$report" | attr printer-state-reasons | tr ',' '\n' | grep -q '^offline'
}
state_of() { state_number "$(job_state "$1" "$2")"; }
# A job that ended aborted names why (reasons beyond the plain ones, or a message).
has_reason() {
  reasons=$(echo "$1" | attr job-state-reasons)
  message=$(echo "$1" | attr job-state-message)
  case $reasons in
    "" | none | job-completed-successfully) [ -n "$message" ] ;;
    *) return 0 ;;
  esac
}

d=$scratch/docs
mkdir -p "$d"
# numbered_ps OUT PAGES [dense]: PAGES numbered pages; dense ones are a
# mid gray all over, about 1 MB of printer stream a page: far more than
# the socket buffers between the app and a sink hold, so a job on a slow
# or vanishing sink is still writing when the test acts.
numbered_ps() {
  fill=''
  [ "${3:-}" != dense ] || fill='0.5 setgray clippath fill 1 setgray'
  {
    echo '%!PS'
    i=1
    while [ $i -le "$2" ]; do
      echo "$fill /Helvetica findfont 200 scalefont setfont 72 400 moveto ($i) show showpage"
      i=$((i + 1))
    done
  } >"$1"
}
pdf_of() {  # pdf_of OUT PS
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=letter -sOutputFile="$1" "$2" >"$scratch/gs.log" 2>&1 ||
    { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make $1"; }
}
numbered_ps "$d/dense.ps" 20 dense
pwg "$d/dense.pwg" letter "$d/dense.ps"
pdf_of "$d/dense.pdf" "$d/dense.ps"
numbered_ps "$d/two.ps" 2
pdf_of "$d/two.pdf" "$d/two.ps"
pwg_pages "$d/one.pwg" 1
pwg_pages "$d/three.pwg" 3

start_app "$scratch/app"

# --- (1) the printer lost in the middle of a job ------------------------

lost_port=$(free_port)
lost_uri=ipp://localhost:$app_port/ipp/print/lost
start_sink "$lost_port" "$scratch/lost-cut" cut 200000
cut_sink=$sink_pid
add_printer_uri lost "socket://127.0.0.1:$lost_port"
job=$(submit "$lost_uri" "$d/dense.pwg" image/pwg-raster) || exit 1
attrs=$(wait_job "$lost_uri" "$job" 120) || exit 1
not_running() { ! kill -0 "$1" 2>/dev/null; }
wait_for 30 not_running "$cut_sink" && wait "$cut_sink" 2>/dev/null
[ -e "$scratch/lost-cut/cut" ] || fail "the sink never cut the connection (it got $(connection_count "$scratch/lost-cut") connections)"
state=$(state_number "$(echo "$attrs" | attr job-state)")
say "job $job, its printer gone after 200 KB: state $state, reasons '$(echo "$attrs" | attr job-state-reasons)', message '$(echo "$attrs" | attr job-state-message)'"
[ "$state" = 8 ] || { echo "$attrs" >&2; fail "the job whose printer went away ended in state $state, not aborted (8)"; }
has_reason "$attrs" || { echo "$attrs" >&2; fail "the job whose printer went away was aborted with no reason"; }
wait_for 15 offline_stopped lost || {
  printer_report lost >&2
  fail "the printer whose connection was lost is not stopped with reason offline"
}
say "printer lost: $(printer_report lost | attr printer-state), reasons '$(printer_report lost | attr printer-state-reasons)'"

# The next job waits for the owner, the printer back or not.
job=$(submit "$lost_uri" "$d/one.pwg" image/pwg-raster) || exit 1
start_sink "$lost_port" "$scratch/lost-back" record
waited=0
while [ $waited -lt 70 ]; do  # 7 s, in tenths
  state=$(state_of "$lost_uri" "$job")
  [ "$state" = 3 ] || fail "job $job on the paused printer went to state $state before Resume-Printer (pending, 3, expected)"
  if [ "$(connection_count "$scratch/lost-back")" != 0 ] || [ -e "$scratch/lost-back/conn-001.prn.open" ]; then
    fail "the paused printer sent a job to the device before Resume-Printer"
  fi
  sleep 0.5
  waited=$((waited + 5))
done
say "job $job stayed pending for 7 s on the paused printer, the device listening again"
ipp "$lost_uri" app_restart-resume-printer.test >"$scratch/resume.report" ||
  { cat "$scratch/resume.report" >&2; fail "Resume-Printer failed"; }
attrs=$(wait_job "$lost_uri" "$job" 60) || exit 1
state=$(state_number "$(echo "$attrs" | attr job-state)")
[ "$state" = 9 ] || { echo "$attrs" >&2; fail "the job after Resume-Printer ended in state $state, not completed (9)"; }
wait_for 10 all_closed "$scratch/lost-back" || fail "the device's connection after Resume-Printer did not end"
pages=$(job_pages "$scratch/lost-back")
[ "$pages" = "1 " ] || fail "after Resume-Printer the device got jobs of '${pages}' pages, not one job of 1 page"
lost_idle() { [ "$(printer_state lost)" = 3 ]; }
wait_for 10 lost_idle || fail "the printer reads state $(printer_state lost), not idle (3), after Resume-Printer and a completed job"
report=$(printer_report lost)
if echo "$report" | attr printer-state-reasons | tr ',' '\n' | grep -q '^offline'; then
  problem "the printer still reports '$(echo "$report" | attr printer-state-reasons)' (state $(echo "$report" | attr printer-state)) after Resume-Printer and a job it printed whole"
fi
say "after Resume-Printer: job $job completed, 1 page at the device, printer $(echo "$report" | attr printer-state)"
stop_sink "$sink_pid"

# --- (2) SIGTERM while a slow job prints, then a restart ----------------

queue_port=$(free_port)
queue_uri() { echo "ipp://localhost:$app_port/ipp/print/queue"; }
start_sink "$queue_port" "$scratch/queue-before" record 200000
slow_sink=$sink_pid
add_printer_uri queue "socket://127.0.0.1:$queue_port"
job_a=$(submit "$(queue_uri)" "$d/dense.pdf" application/pdf) || exit 1

job_programs() {  # the app's descendants, "PID STARTTIME NAME" each
  for p in $(descendants "$app_pid"); do
    start=$(cut -d' ' -f22 "/proc/$p/stat" 2>/dev/null) || continue
    echo "$p $start $(cat "/proc/$p/comm" 2>/dev/null)"
  done
}
printing_with_programs() {
  [ "$(state_of "$(queue_uri)" "$job_a")" = 5 ] || return 1
  job_programs | grep -Eq ' (rastertovk208|gstoraster|gs|pdftopdf)$'
}
wait_for 60 printing_with_programs || { job_attrs "$(queue_uri)" "$job_a" >&2; fail "the 20-page PDF job is not printing through its programs"; }
job_b=$(submit "$(queue_uri)" "$d/one.pwg" image/pwg-raster) || exit 1
job_c=$(submit "$(queue_uri)" "$d/two.pdf" application/pdf) || exit 1
job_d=$(submit "$(queue_uri)" "$d/three.pwg" image/pwg-raster) || exit 1
for j in "$job_b" "$job_c" "$job_d"; do
  state=$(state_of "$(queue_uri)" "$j")
  [ "$state" = 3 ] || fail "job $j, queued behind the slow job, is in state $state, not pending (3)"
done
job_programs >"$scratch/programs"
grep -Eq ' (rastertovk208|gstoraster|gs|pdftopdf)$' "$scratch/programs" ||
  fail "the slow job $job_a runs none of its programs when the app is to be stopped"
state=$(state_of "$(queue_uri)" "$job_a")
[ "$state" = 5 ] || fail "the slow job $job_a is in state $state when the app is to be stopped, not processing (5)"
say "stopping the app (pid $app_pid) while job $job_a prints, jobs $job_b $job_c $job_d queued; its programs: $(awk '{printf "%s(%s) ", $3, $1}' "$scratch/programs")"

app_exited() {  # gone, or a zombie its parent has not reaped yet
  st=$(cut -d' ' -f3 "/proc/$app_pid/stat" 2>/dev/null) || return 0
  [ -z "$st" ] || [ "$st" = Z ]
}
limit=5
[ -z "${VK208_SANITIZED:-}" ] || limit=10
t0=$(date +%s%N)
kill -TERM "$app_pid"
wait_for 60 app_exited || fail "the app still runs 60 s after SIGTERM"
t1=$(date +%s%N)
elapsed_ms=$(((t1 - t0) / 1000000))
wait_for 15 app_gone || fail "the try script did not end after the app did"
wait "$app_wrapper" 2>/dev/null
app_wrapper='' app_pid=''
say "the app ended $elapsed_ms ms after SIGTERM"
[ "$elapsed_ms" -le $((limit * 1000)) ] || fail "the app took $elapsed_ms ms to end after SIGTERM (more than $limit s)"

# Still running: the same process (its start time) and no zombie (a dead
# one whose new parent has not reaped it yet).
outliving() {
  left=''
  while read -r p start comm; do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    [ "$(echo "$stat" | cut -d' ' -f22)" = "$start" ] || continue
    [ "$(echo "$stat" | cut -d' ' -f3)" != Z ] || continue
    left="$left $comm($p)"
  done <"$scratch/programs"
  [ -n "$left" ]
}
# A SIGKILL takes a moment to land.
until_none_left() { ! outliving; }
if ! wait_for 2 until_none_left; then
  for entry in $left; do leftover_pids="$leftover_pids $(echo "$entry" | sed 's/.*(\([0-9]*\))$/\1/')"; done
fi
[ -z "$left" ] || fail "programs the app ran for the job outlived it:$left"
say "none of its programs outlived it"
stop_sink "$slow_sink"

# The same state and spool; a sink that reads at once.
start_sink "$queue_port" "$scratch/queue-after" record
cp "$app_dir.out" "$app_dir.out.before-restart"
start_app "$app_dir"
wait_for 30 job_ended "$(queue_uri)" "$job_a" ||
  { job_attrs "$(queue_uri)" "$job_a" >&2; fail "after the restart, the interrupted job $job_a is not reported ended"; }
attrs=$(job_attrs "$(queue_uri)" "$job_a")
state=$(state_number "$(echo "$attrs" | attr job-state)")
first_state=$state
say "after the restart, the interrupted job $job_a: state $state, reasons '$(echo "$attrs" | attr job-state-reasons)', message '$(echo "$attrs" | attr job-state-message)'"
[ "$state" = 9 ] || problem "after the restart, the interrupted job $job_a ended in state $state, not completed (9): printed again"
for j in "$job_b" "$job_c" "$job_d"; do
  attrs=$(wait_job "$(queue_uri)" "$j" 120) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  [ "$state" = 9 ] || problem "job $j, queued before the stop, ended in state $state, not completed (9)"
done
sleep 1  # one more job (a second print of any) would have started now
wait_for 30 all_closed "$scratch/queue-after" || problem "the device's connection did not end once the queue was empty"
pages=$(job_pages "$scratch/queue-after")
say "after the restart the device got, in order, jobs of: ${pages}pages"
[ "$pages" = "20 1 2 3 " ] ||
  problem "after the restart the device got jobs of '${pages}' pages, not '20 1 2 3 ' (job $job_a again, then $job_b, $job_c, $job_d in their order, and nothing else)"
state=$(state_of "$(queue_uri)" "$job_a")
[ "$state" = "$first_state" ] || problem "the interrupted job $job_a went from state $first_state to $state while the queue ran"
[ -z "$problems" ] || fail "$problems"
say "ok"
