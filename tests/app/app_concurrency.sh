#!/bin/sh
# Many clients printing to one printer at once: every job is taken (no
# "busy"), completed and printed whole, one at a time, into one socket://
# device (PAPPL keeps the connection open while jobs follow each other: the
# streams come one after another, each whole); jobs sent while another prints print
# after it in the order they came; the server answers after. 2, 8 and 24
# clients at once, PWG raster, PDF, the two mixed, and the two with Apple
# raster, the 24 three times over.
# The device is a sink on a loopback port that takes connections one after
# another, like a network printer, keeping what each one sent; every page
# carries a mark of its job (its number and format in big cells), so a page
# printed for the wrong job, twice, or not at all is seen. Prints a table
# of the rounds' figures.
#
#   app_concurrency.sh BUILD_DIR
name=app_concurrency
. "$(dirname "$0")/lib.sh"
d=$scratch/docs
mkdir -p "$d"
max_clients=24

# The sink: one connection at a time, all bytes appended to one file and
# each connection's also to FILE.N, "start N TIME" / "end N TIME BYTES" in
# its log. It ends on SIGTERM or when this shell is gone.
cat >"$scratch/sink.py" <<'EOF'
import os, signal, socket, sys, time
out, portfile, logpath, parent = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(64)
srv.settimeout(0.5)
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % srv.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
log = open(logpath, "a", buffering=1)
n = 0
with open(out, "ab", buffering=0) as whole:
    while not stop:
        try:
            os.kill(parent, 0)
        except OSError:
            break
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        n += 1
        conn.settimeout(0.5)
        log.write("start %d %.3f\n" % (n, time.time()))
        total = 0
        with open("%s.%d" % (out, n), "wb", buffering=0) as one:
            while True:
                try:
                    data = conn.recv(65536)
                except socket.timeout:
                    if stop:
                        break
                    continue
                except OSError:
                    break
                if not data:
                    break
                whole.write(data)
                one.write(data)
                total += len(data)
        conn.close()
        log.write("end %d %.3f %d\n" % (n, time.time(), total))
EOF
sink=$scratch/sink.prn sink_log=$scratch/sink.log sink_pid=''
python3 "$scratch/sink.py" "$sink" "$scratch/sink.port" "$sink_log" $$ &
sink_pid=$!
stop_sink() {
  [ -n "$sink_pid" ] || return 0
  kill -TERM "$sink_pid" 2>/dev/null
  wait "$sink_pid" 2>/dev/null
  sink_pid=''
}
trap 'status=$?; stop_sink; (exit $status); cleanup' EXIT
sink_listening() { [ -s "$scratch/sink.port" ]; }
wait_for 10 sink_listening || fail "the sink did not start"
sink_port=$(cat "$scratch/sink.port")

start_app "$scratch/app"
log=$app_dir/vk208-printer-app.log
add_printer_uri sink "socket://127.0.0.1:$sink_port"
uri=ipp://localhost:$app_port/ipp/print/sink
sink_printer_answers() { ipp "$uri" raster-caps.test >/dev/null; }
wait_for 30 sink_printer_answers || fail "the printer on the sink does not answer at $uri"
say "printer on socket://127.0.0.1:$sink_port (sink pid $sink_pid) at $uri"

# The marked pages: on each, cells 0 and 8 of a row across the middle are
# black and cells 1 to 7 hold the mark, MSB first: the job's number 1..24,
# plus 32 for a PDF, plus 64 for an Apple raster. One page per file, for
# each format; and a long PWG raster job of 40 pages marked 1 to 40.
marks_ps() {  # marks_ps OUT LABEL ADD PAGES: pages 1..PAGES, marked with their number + ADD
  {
    echo '%!PS'
    echo '/cell { 56 mul 54 add 296 56 200 rectfill } def'
    echo '/mark { /v exch def 0 cell 8 cell 1 1 7 { /i exch def v 1 7 i sub bitshift and 0 ne { i cell } if } for showpage } def'
    echo '/Helvetica findfont 100 scalefont setfont'
    k=1
    while [ $k -le "$4" ]; do
      echo "72 560 moveto ($2 $((k + $3))) show $((k + $3)) mark"
      k=$((k + 1))
    done
  } >"$1"
}
marks_ps "$d/marks-pwg.ps" PWG 0 $max_clients
marks_ps "$d/marks-pdf.ps" PDF 32 $max_clients
marks_ps "$d/marks-urf.ps" URF 64 $max_clients
pwg "$d/mark-pwg-%d.pwg" letter "$d/marks-pwg.ps"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=urf -r300 -sPAPERSIZE=letter -dFIXEDMEDIA -dcupsColorSpace=18 -dcupsBitsPerColor=8 -sOutputFile="$d/mark-urf-%d.urf" \
  "$d/marks-urf.ps" >"$scratch/gs.log" 2>&1 || { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make the marked Apple rasters"; }
# Ghostscript writes the file header (the sync word; the Apple raster's
# name and page count) into the first file only: each file gets its own.
python3 - "$d" $max_clients <<'EOF'
import struct, sys
for k in range(1, int(sys.argv[2]) + 1):
    for name, head in (("pwg", b"RaS2"), ("urf", b"UNIRAST\0" + struct.pack(">I", 1))):
        path = "%s/mark-%s-%s.%s" % (sys.argv[1], name, k, name)
        data = open(path, "rb").read()
        if data.startswith(head[:4]):
            data = data[len(head):]
        open(path, "wb").write(head + data)
EOF
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=letter -sOutputFile="$d/mark-pdf-%d.pdf" "$d/marks-pdf.ps" \
  >"$scratch/gs.log" 2>&1 || { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make the marked PDFs"; }
{ [ -s "$d/mark-pdf-$max_clients.pdf" ] && [ -s "$d/mark-pwg-$max_clients.pwg" ] && [ -s "$d/mark-urf-$max_clients.urf" ]; } ||
  fail "the marked documents were not made"
marks_ps "$d/long.ps" long 0 40
pwg "$d/long.pwg" letter "$d/long.ps"

# mark.py PNG...: the mark on each page (a PNG of vk208-preview), a line each.
cat >"$scratch/mark.py" <<'EOF'
import struct, sys, zlib

def mark(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 1 or color != 0 or interlace:
        return "not a 1-bit gray PNG"
    raw, stride = zlib.decompress(idat), (w + 7) // 8
    mid = h // 2
    rows, prev = [], bytearray(stride)
    # The rows down to the band read, each unfiltered against the one above.
    for y in range(mid + 61):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for x in range(1, stride): line[x] = (line[x] + line[x - 1]) & 255
        elif f == 2:
            line = bytearray((u + v) & 255 for u, v in zip(line, prev))
        elif f == 3:
            for x in range(stride): line[x] = (line[x] + ((line[x - 1] if x else 0) + prev[x]) // 2) & 255
        elif f == 4:
            for x in range(stride):
                a, b, c = (line[x - 1] if x else 0), prev[x], (prev[x - 1] if x else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    black = lambda x, y: not (rows[y][x >> 3] >> (7 - (x & 7))) & 1
    xs = [x for x in range(w) if black(x, mid)]
    if not xs:
        return "no mark across the middle of the page"
    left, right = xs[0], xs[-1]
    cell = (right - left + 1) / 9
    bits = []
    for i in range(9):
        cx = int(left + (i + 0.5) * cell)
        pts = [(x, y) for x in range(cx - int(cell / 4), cx + int(cell / 4), 3) for y in range(mid - 60, mid + 60, 6)]
        bits.append(1 if sum(black(x, y) for x, y in pts) * 2 > len(pts) else 0)
    if not (bits[0] and bits[8]):
        return "no mark frame (cells %s)" % bits
    return str(int("".join(map(str, bits[1:8])), 2))

for path in sys.argv[1:]:
    try:
        print(mark(path))
    except (OSError, ValueError, zlib.error, struct.error) as e:
        print("unreadable page (%s)" % e)
EOF
# marks_of DOC: the marks on the document's pages, a line each.
marks_of() {
  case $1 in
    */long.pwg) seq 40 ;;
    *.pdf) n=${1##*-}; echo $((${n%.pdf} + 32)) ;;
    *.urf) n=${1##*-}; echo $((${n%.urf} + 64)) ;;
    *) n=${1##*-}; echo "${n%.pwg}" ;;
  esac
}
format_of() { case $1 in *.pdf) echo application/pdf ;; *.urf) echo image/urf ;; *) echo image/pwg-raster ;; esac; }

# stream_holds FILE PAGES: the sink's bytes since the last round decode to PAGES pages.
stream_holds() {
  tail -c +$((offset + 1)) "$sink" >"$1"
  [ "$(pages_of "$1" 2>/dev/null)" = "$2" ]
}
conns=0 offset=0 jobs_total=0 pages_total=0  # what the sink has seen, all rounds
figures=$scratch/figures
printf '%-8s %-10s %-6s %-10s %-6s %s\n' clients mix round completed pages "wall s" >"$figures"

# send LABEL INDEX DOC: Print-Job of DOC, once (see the .test file), from
# a process of its own that waits for the file LABEL/go before it sends.
send() {
  echo "$3" >"$1/doc.$2"
  (
    until [ -e "$1/go" ]; do sleep 0.01; done
    ipp "$uri" app_concurrency-print-job.test "doc=$3" "format=$(format_of "$3")" >"$1/report.$2" 2>&1
    echo $? >"$1/status.$2"
  ) &
  senders="$senders $!"
}

# taken RD WHAT N: each of the N requests got a job id (no "busy"); sets ids
# in the order the clients were numbered.
taken() {
  ids='' k=1
  while [ $k -le "$3" ]; do
    if [ "$(cat "$1/status.$k")" != 0 ]; then
      cat "$1/report.$k" >&2
      fail "$2: client $k's Print-Job of $(basename "$(cat "$1/doc.$k")") was refused"
    fi
    id=$(attr job-id <"$1/report.$k")
    [ -n "$id" ] || { cat "$1/report.$k" >&2; fail "$2: client $k got no job-id"; }
    echo "$k" >"$1/client-of.$id"
    ids="$ids $id"
    k=$((k + 1))
  done
}

# Jobs never overlap: in the log, each job's start is followed by its own
# end before the next start (job ids are the printer's: only this one
# prints; a job that ends without starting overlaps nothing).
no_overlap() {
  awk '
    /\] Starting print job\.$/ { match($0, /\[Job [0-9]+\]/); j = substr($0, RSTART, RLENGTH)
      if (open != "") { print j " started while " open " was printing"; exit 1 } open = j; next }
    /\] (Completed|Canceled|Aborted), job-impressions-completed=/ { match($0, /\[Job [0-9]+\]/); j = substr($0, RSTART, RLENGTH)
      if (open != "" && j != open) { print j " ended while " open " was printing"; exit 1 } open = "" }
  ' "$log" >"$scratch/overlap" || fail "$1: jobs printed at the same time: $(cat "$scratch/overlap")"
}

# settle RD WHAT N: the N jobs in $ids all completed, one at a time; the
# sink's new bytes hold their pages in the order the jobs started in the
# log, each page with its job's mark. Adds a line to the figures.
settle() {
  rd=$1 what=$2 n=$3
  for id in $ids; do
    attrs=$(wait_job "$uri" "$id" 300) || exit 1
    state=$(state_number "$(echo "$attrs" | attr job-state)")
    [ "$state" = 9 ] || { echo "$attrs" >&2; fail "$what: job $id ended in state $state, not completed (9)"; }
  done
  wall=$(echo "$(now) $start" | awk '{ printf "%.1f", $1 - $2 }')
  no_overlap "$what"
  started=$(for id in $ids; do echo "$id"; done | awk -v logf="$log" '
    { want["[Job " $1 "]"] = 1 }
    END { while ((getline line < logf) > 0) if (line ~ /\] Starting print job\.$/) {
      match(line, /\[Job [0-9]+\]/); j = substr(line, RSTART, RLENGTH); if (j in want) { gsub(/[^0-9]/, "", j); print j } } }')
  [ "$(echo "$started" | wc -w)" = "$n" ] || fail "$what: the log shows $(echo "$started" | wc -w) of the $n jobs starting"
  : >"$rd/want"
  for id in $started; do marks_of "$(cat "$rd/doc.$(cat "$rd/client-of.$id")")" | sed "s/\$/ $id/" >>"$rd/want"; done
  want_pages=$(wc -l <"$rd/want")
  # The device may stay connected after the last job: wait for its pages.
  wait_for 30 stream_holds "$rd/stream.prn" "$want_pages" ||
    say "$what: after 30 s the sink holds $(pages_of "$rd/stream.prn" 2>/dev/null) of $want_pages pages"
  tail -c +$((offset + 1)) "$sink" >"$rd/stream.prn"
  offset=$((offset + $(wc -c <"$rd/stream.prn")))
  pages=$(pages_of "$rd/stream.prn") || fail "$what: the jobs' stream on the sink is rejected by vk208-preview"
  [ "$pages" = "$want_pages" ] || fail "$what: the jobs' stream on the sink holds $pages pages, not $want_pages"
  "$preview" -q -o "$rd/page" "$rd/stream.prn" >/dev/null 2>&1 || fail "$what: vk208-preview cannot render the pages"
  # shellcheck disable=SC2046  # the page files
  python3 "$scratch/mark.py" $(seq "$pages" | sed "s|.*|$rd/page-&.png|") >"$rd/marks" 2>&1 ||
    { cat "$rd/marks" >&2; fail "$what: the marks could not be read"; }
  i=0
  while read -r want id; do
    i=$((i + 1))
    got=$(sed -n "${i}p" "$rd/marks")
    [ "$got" = "$want" ] || fail "$what: page $i of the sink's stream, of job $id ($(basename "$(cat "$rd/doc.$(cat "$rd/client-of.$id")")")) by the log, shows mark '$got', not $want"
  done <"$rd/want"
  jobs_total=$((jobs_total + n)) pages_total=$((pages_total + pages))
  printf '%-8s %-10s %-6s %-10s %-6s %s\n' "$n" "$mix" "$r" "$n/$n" "$pages" "$wall" >>"$figures"
  say "$what: $n jobs completed, $pages pages, $wall s"
}

# round CLIENTS MIX ROUND: CLIENTS one-page jobs sent at the same moment,
# mix pwg (all PWG raster), pdf (all PDF), both (odd PDF, even PWG) or
# all (PDF, PWG raster and Apple raster in turn).
round() {
  n=$1 mix=$2 r=$3
  rd=$scratch/round-$n-$mix-$r
  mkdir -p "$rd"
  k=1 senders=''
  while [ $k -le "$n" ]; do
    case $mix in
      pwg) doc=$d/mark-pwg-$k.pwg ;;
      pdf) doc=$d/mark-pdf-$k.pdf ;;
      both) if [ $((k % 2)) = 1 ]; then doc=$d/mark-pdf-$k.pdf; else doc=$d/mark-pwg-$k.pwg; fi ;;
      all) case $((k % 3)) in 1) doc=$d/mark-pdf-$k.pdf ;; 2) doc=$d/mark-pwg-$k.pwg ;; 0) doc=$d/mark-urf-$k.urf ;; esac ;;
    esac
    send "$rd" $k "$doc"
    k=$((k + 1))
  done
  start=$(now)
  touch "$rd/go"
  for pid in $senders; do wait "$pid"; done
  taken "$rd" "$n clients, $mix, round $r" "$n"
  settle "$rd" "$n clients, $mix, round $r" "$n"
}

for n in 2 8 24; do
  for mix in pwg pdf both all; do
    round "$n" "$mix" 1
  done
done
# The largest case again: a race that the first rounds missed.
for r in 2 3; do
  for mix in pwg pdf both all; do
    round 24 "$mix" "$r"
  done
done

# Arrival order: a long job, then 8 jobs sent one after another (each taken
# before the next is sent) while it prints: they print after it in the
# order sent.
n=9 mix=queued r=1
rd=$scratch/queued
mkdir -p "$rd"
touch "$rd/go"
start=$(now) senders=''
k=1
while [ $k -le $n ]; do
  case $k:$((k % 3)) in
    1:*) doc=$d/long.pwg ;;
    *:1) doc=$d/mark-pdf-$k.pdf ;;
    *:2) doc=$d/mark-pwg-$k.pwg ;;
    *) doc=$d/mark-urf-$k.urf ;;
  esac
  send "$rd" $k "$doc"
  wait "${senders##* }"
  k=$((k + 1))
done
taken "$rd" "jobs queued behind a long one" $n
long_job=${ids# }
long_job=${long_job%% *}
long_state=$(job_state "$uri" "$long_job")
say "jobs queued behind a long one: the long job was $long_state when the last was taken"
settle "$rd" "jobs queued behind a long one" $n
order=$(echo "$started" | tr '\n' ' ')
sorted=$(for id in $ids; do echo "$id"; done | sort -n | tr '\n' ' ')
[ "$order" = "$sorted" ] || fail "jobs queued behind a long one printed in the order $order, not in the order sent ($sorted)"
say "jobs queued behind a long one: printed in the order sent"

# All rounds together: the sink's whole stream decodes to every page sent.
pages=$(pages_of "$sink") || fail "the sink's whole stream is rejected by vk208-preview"
[ "$pages" = "$pages_total" ] || fail "the sink's whole stream holds $pages pages, not $pages_total"

# The server answers after all this, and the next job prints.
ipp "$uri" raster-caps.test >"$scratch/caps.report" || { cat "$scratch/caps.report" >&2; fail "the printer no longer answers"; }
job=$(submit "$uri" "$d/mark-pwg-1.pwg" image/pwg-raster) || exit 1
attrs=$(wait_job "$uri" "$job" 120) || exit 1
[ "$(state_number "$(echo "$attrs" | attr job-state)")" = 9 ] || { echo "$attrs" >&2; fail "the job after the rounds did not complete"; }

say "figures ($jobs_total jobs, $pages_total pages on socket://127.0.0.1:$sink_port; wall: first request sent to last job completed):"
sed "s/^/$name:   /" "$figures"
say "ok"
