#!/bin/sh
# A PWG raster prints while it is still arriving, and only its arrival
# changes:
#   - a client sending 6 pages at about 1 MiB/s: the device has the job's
#     setup and raster data of page 1 before the client's last byte is sent;
#     the job completes and the device's stream is the same, byte for byte,
#     as the same job's sent at full speed;
#   - Cancel-Job once the device has the job's first bytes, while the client
#     is still sending: the job is canceled (7) within 1 s, and its stream
#     ends at a page boundary: whole commands, a page feed last, the commands
#     before it those of the job sent whole;
#   - a client that goes silent halfway through page 2 is dropped after the
#     client timeout; page 1 has printed as in the job sent whole, and the
#     job ends aborted saying the client stopped sending.
# The device is a socket:// sink on a loopback port that logs when each
# piece of the stream arrives; the client is a small IPP client of its own
# that paces its Print-Job's document and logs when it sent its last byte
# (CLOCK_MONOTONIC in both).
#
#   app_stream.sh BUILD_DIR
name=app_stream
. "$(dirname "$0")/lib.sh"
d=$scratch/docs
mkdir -p "$d"
client_timeout=3
rate=1048576            # bytes a second the slow client sends
cancel_bound=1          # s from Cancel-Job to job-state canceled
pages_tool=$build/tests/support/vk208-app-pages
[ -x "$pages_tool" ] || fail "$pages_tool is not built"

# The document: 6 Letter pages of gray content (about 5 MB); where each
# page ends in it, a byte offset a line.
"$pages_tool" --pages 6 "$d/six.pwg" >"$scratch/pages.log" 2>&1 || { cat "$scratch/pages.log" >&2; fail "vk208-app-pages failed"; }
python3 - "$d/six.pwg" >"$d/six.ends" <<'EOF' || fail "the test document's pages cannot be read"
import struct, sys
data = open(sys.argv[1], "rb").read()
HEADER, WIDTH, HEIGHT = 1796, 372, 376
at = 4
while at < len(data):
    # 8-bit lines: a repeat count, then runs (a count below 128: that many
    # + 1 of one pixel; else 257 - count literal pixels).
    width, height = struct.unpack_from(">I", data, at + WIDTH)[0], struct.unpack_from(">I", data, at + HEIGHT)[0]
    y, at = 0, at + HEADER
    while y < height:
        y += data[at] + 1
        at, x = at + 1, 0
        while x < width:
            count = data[at]
            at, x = (at + 2, x + count + 1) if count < 128 else (at + 1 + 257 - count, x + 257 - count)
    print(at)
EOF
[ "$(wc -l <"$d/six.ends")" = 6 ] && [ "$(tail -n 1 "$d/six.ends")" = "$(wc -c <"$d/six.pwg")" ] ||
  fail "the test document is not 6 whole pages"

# The sink: one connection at a time, every byte appended to one file;
# its log has "start N", "recv TIME TOTAL" (TOTAL: the file's size after
# the piece) and "end N" lines. It ends on SIGTERM or when this shell is gone.
cat >"$scratch/sink.py" <<'EOF'
import os, signal, socket, sys, time
out, portfile, logpath, parent = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(8)
srv.settimeout(0.5)
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % srv.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
log = open(logpath, "a", buffering=1)
n = total = 0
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
        log.write("start %d\n" % n)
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
            total += len(data)
            log.write("recv %.6f %d\n" % (time.monotonic(), total))
        conn.close()
        log.write("end %d\n" % n)
EOF
sink=$scratch/sink.prn sink_log=$scratch/sink.log sink_pid=''
: >"$sink"
: >"$sink_log"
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

# The client: Print-Job of DOC with a Content-Length, its document at RATE
# bytes a second (0: at once), only its first STOP bytes when STOP is not
# -1 (then silent). Its log: "sent TIME BYTES" once it sent its last byte
# (or stopped: the server answered or closed), "response TIME STATUS JOB"
# or "closed TIME" (the server closed the connection without an answer);
# "gave-up TIME" after LIMIT seconds.
cat >"$scratch/client.py" <<'EOF'
import os, pwd, select, socket, struct, sys, time
port, path, doc, job_name, rate, stop, logpath, limit = (int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4],
                                                       float(sys.argv[5]), int(sys.argv[6]), sys.argv[7], float(sys.argv[8]))
log = open(logpath, "w", buffering=1)
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
request = (struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8")
           + attr(0x48, b"attributes-natural-language", b"en")
           + attr(0x45, b"printer-uri", b"ipp://localhost:%d%s" % (port, path.encode()))
           + attr(0x42, b"requesting-user-name", pwd.getpwuid(os.getuid()).pw_name.encode())
           + attr(0x42, b"job-name", job_name.encode()) + attr(0x49, b"document-format", b"image/pwg-raster") + b"\x03")
document = open(doc, "rb").read()
body = request + document
s = socket.create_connection(("127.0.0.1", port))
s.settimeout(2)
start = time.monotonic()
head = b"POST %s HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\n\r\n" % (
    path.encode(), port, len(body))
s.sendall(head)
end = len(body) if stop < 0 else len(request) + stop
sent, chunk = 0, 16384
try:
    while sent < end and time.monotonic() - start < limit:
        # An answer or a close before the end: the server stopped reading.
        if select.select([s], [], [], 0)[0]:
            break
        if rate > 0:
            ahead = (sent + chunk) / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
        piece = body[sent:min(end, sent + chunk)]
        try:
            s.sendall(piece)
        except socket.timeout:
            continue
        sent += len(piece)
except OSError:
    pass
log.write("sent %.6f %d\n" % (time.monotonic(), sent))
# The answer: HTTP headers, then Content-Length bytes or chunks.
data = b""
def more():
    global data
    while time.monotonic() - start < limit:
        try:
            piece = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            return False
        if not piece:
            return False
        data += piece
        return True
    log.write("gave-up %.6f\n" % time.monotonic())
    sys.exit(0)
while b"\r\n\r\n" not in data:
    if not more():
        log.write("closed %.6f\n" % time.monotonic())
        sys.exit(0)
headers, data = data.split(b"\r\n\r\n", 1)
fields = dict(line.split(b":", 1) for line in headers.split(b"\r\n")[1:] if b":" in line)
fields = {k.strip().lower(): v.strip() for k, v in fields.items()}
if b"content-length" in fields:
    length = int(fields[b"content-length"])
    while len(data) < length and more():
        pass
    ipp = data[:length]
else:
    ipp, rest = b"", data
    while True:
        while b"\r\n" not in rest:
            data = rest
            if not more():
                break
            rest = data
        size_line, _, rest = rest.partition(b"\r\n")
        size = int(size_line.split(b";")[0] or b"0", 16)
        if size == 0:
            break
        while len(rest) < size + 2:
            data = rest
            if not more():
                break
            rest = data
        ipp, rest = ipp + rest[:size], rest[size + 2:]
status, job = (struct.unpack_from(">H", ipp, 2)[0] if len(ipp) >= 8 else -1), 0
at, name = 9, b""
while at + 3 <= len(ipp):
    tag = ipp[at]
    if tag < 0x10:
        at += 1
        continue
    n = struct.unpack_from(">H", ipp, at + 1)[0]
    name = ipp[at + 3:at + 3 + n] or name
    at += 3 + n
    m = struct.unpack_from(">H", ipp, at)[0]
    value = ipp[at + 2:at + 2 + m]
    at += 2 + m
    if name == b"job-id" and tag == 0x21 and m == 4:
        job = struct.unpack(">i", value)[0]
log.write("response %.6f 0x%04x %d\n" % (time.monotonic(), status, job))
EOF
# send LOG NAME RATE STOP [LIMIT]: the client's Print-Job of the document,
# in the background (for LIMIT seconds at most, default 40); sets client.
send() {
  : >"$1"
  conns=$(sink_conns)
  python3 "$scratch/client.py" "$app_port" /ipp/print/stream "$d/six.pwg" "$2" "$3" "$4" "$1" "${5:-40}" &
  client=$!
}
client_line() { sed -n "s/^$2 //p" "$1" | head -n 1; }

# The sink after BYTES: the stream's bytes from there, to FILE.
sink_since() { tail -c +$(($1 + 1)) "$sink" >"$2"; }
sink_size() { wc -c <"$sink" | tr -d ' '; }
sink_conns() { grep -c '^start ' "$sink_log"; }
# A device connection since the job was sent and none open: every byte
# the job sent to the sink is in its file. (PAPPL opens the device for each
# job and closes it when no other job is waiting; these come one at a time.)
sink_done() { [ "$(sink_conns)" -gt "$conns" ] && awk '/^start / { o++ } /^end / { o-- } END { exit o != 0 }' "$sink_log"; }
# settle JOB WHAT: waits for the job to end and its device connection to close.
settle() {
  wait_for 60 job_ended "$uri" "$1" || { problem "$2: job $1 did not end within 60 s"; return 1; }
  wait_for 10 sink_done || problem "$2: the device was not opened and closed for job $1"
}
# The first arrival at the sink of a byte past BYTES: "TIME TOTAL".
first_after() { awk -v o="$1" '$1 == "recv" && $3 > o { print $2, $3; exit }' "$sink_log"; }
# The sink's size by TIME, in bytes.
size_by() { awk -v t="$1" '$1 == "recv" && $2 <= t { s = $3 } END { print s + 0 }' "$sink_log"; }
# commands STREAM: the stream's commands, a line each, offsets left out.
commands() { "$preview" "$1" 2>/dev/null | sed -n 's/^ *[0-9][0-9]*  //p'; }
page1() { awk '{ print } /^PAGEFEED/ { exit }'; }
setup() { awk '/^RASTER/ { exit } { print }'; }
# Why vk208-preview rejects STREAM (it ends inside a command...), or nothing.
rejected() { "$preview" -q "$1" 2>&1 >/dev/null | sed -n 's/^vk208-preview: .*: malformed stream at /at /p'; }
# The job's id by its unique name, from Get-Jobs.
job_named() {
  ipp "$uri" get-jobs.test which=all | awk -v want="$1" '/job-name \(/ { name = $NF } /job-id \(/ { if (name == want) print $NF; name = "" }'
}

VK208_SERVER_OPTIONS="client-timeout=$client_timeout"
export VK208_SERVER_OPTIONS
start_app "$scratch/app"
add_printer_uri stream "socket://127.0.0.1:$sink_port"
uri=ipp://localhost:$app_port/ipp/print/stream
printer_answers() { ipp "$uri" raster-caps.test >/dev/null; }
wait_for 30 printer_answers || fail "the printer on the sink does not answer at $uri"
say "printer on socket://127.0.0.1:$sink_port at $uri; the document: 6 pages, $(wc -c <"$d/six.pwg") bytes"

# The job sent whole: what the device gets when the document is no news.
offset=$(sink_size)
send "$scratch/whole.log" stream-whole 0 -1
wait "$client"
job=$(client_line "$scratch/whole.log" response | awk '$2 == "0x0000" { print $3 }')
[ -n "$job" ] || { cat "$scratch/whole.log" >&2; fail "the Print-Job sent at full speed was not taken"; }
settle "$job" "the job sent whole"
state=$(state_number "$(job_state "$uri" "$job")")
sink_since "$offset" "$scratch/whole.prn"
[ "$state" = 9 ] || fail "the job sent whole ended in state $state, not completed (9)"
[ "$(pages_of "$scratch/whole.prn")" = 6 ] || fail "the job sent whole left a stream of $(pages_of "$scratch/whole.prn") pages, not 6"
commands "$scratch/whole.prn" >"$scratch/whole.cmds"
page1 <"$scratch/whole.cmds" >"$scratch/whole.page1"
say "sent at full speed: job $job completed, $(wc -c <"$scratch/whole.prn") bytes to the device"

# 1. Sent at about 1 MiB/s: the device has page 1's setup and raster data
# before the client's last byte.
offset=$(sink_size)
send "$scratch/slow.log" stream-slow $rate -1
wait "$client"
sent=$(client_line "$scratch/slow.log" sent)
job=$(client_line "$scratch/slow.log" response | awk '$2 == "0x0000" { print $3 }')
{ [ -n "$job" ] && [ -n "$sent" ]; } || { cat "$scratch/slow.log" >&2; fail "the slowly sent Print-Job was not taken"; }
settle "$job" "sent slowly"
sent_at=${sent% *}
first=$(first_after "$offset")
before=$(($(size_by "$sent_at") - offset))
[ "$before" -ge 0 ] || before=0
sink_since "$offset" "$scratch/slow.prn"
head -c "$before" "$scratch/slow.prn" >"$scratch/slow-early.prn"
early_rasters=$(commands "$scratch/slow-early.prn" | grep -c '^RASTER')
commands "$scratch/slow-early.prn" | setup >"$scratch/slow-early.setup"
if [ -z "$first" ]; then
  problem "sent slowly: the device got nothing of job $job"
else
  when=$(echo "$sent_at ${first% *}" | awk '{ d = $1 - $2; printf "%.2f s %s", d < 0 ? -d : d, d < 0 ? "after" : "before" }')
  say "sent slowly: first bytes at the device $when the client's last byte; by then $before bytes, $early_rasters raster commands"
  if [ "$before" -eq 0 ]; then
    problem "sent slowly: the device got nothing of job $job before the client sent its last byte (its first bytes came $when it)"
  elif [ "$early_rasters" = 0 ] || ! setup <"$scratch/whole.cmds" | cmp -s - "$scratch/slow-early.setup"; then
    problem "sent slowly: before the client's last byte the device had only $before bytes, not the job's setup and page data"
  fi
fi
state=$(state_number "$(job_state "$uri" "$job")")
if [ "$state" != 9 ]; then
  problem "sent slowly: job $job ended in state $state, not completed (9)"
elif cmp -s "$scratch/whole.prn" "$scratch/slow.prn"; then
  say "sent slowly: completed, the device's stream the same as the job's sent whole"
else
  problem "sent slowly: the device's stream ($(wc -c <"$scratch/slow.prn") bytes) differs from the job's sent whole ($(wc -c <"$scratch/whole.prn") bytes): $(cmp "$scratch/whole.prn" "$scratch/slow.prn" 2>&1 | head -n 1)"
fi

# 2. Cancel-Job once the device has the job's first bytes, while the
# client still sends.
offset=$(sink_size)
send "$scratch/cancel.log" stream-cancel $rate -1
cancel_client=$client
device_has_bytes() { [ "$(sink_size)" -gt "$offset" ] || [ -n "$(client_line "$scratch/cancel.log" sent)" ]; }
wait_for 30 device_has_bytes
job=$(job_named stream-cancel)
if [ "$(sink_size)" -le "$offset" ] || [ -n "$(client_line "$scratch/cancel.log" sent)" ] || [ -z "$job" ]; then
  problem "canceled while sent: the device got nothing of job ${job:-none} while the client was sending; Cancel-Job during the upload not checked"
  wait "$cancel_client"
  job=${job:-$(job_named stream-cancel)}
  [ -z "$job" ] || settle "$job" "canceled while sent"
else
  cancel_start=$(now)
  ipp "$uri" cancel-job.test "job=$job" >"$scratch/cancel.report" || { cat "$scratch/cancel.report" >&2; fail "Cancel-Job of job $job failed"; }
  wait_for 15 job_ended "$uri" "$job"
  took=$(since "$cancel_start")
  state=$(state_number "$(job_state "$uri" "$job")")
  wait "$cancel_client"
  settle "$job" "canceled while sent"
  sink_since "$offset" "$scratch/cancel.prn"
  if [ "$state" != 7 ]; then
    problem "canceled while sent: job $job is in state $state $took s after Cancel-Job, not canceled (7)"
  elif ! at_most "$took" $cancel_bound; then
    problem "canceled while sent: job $job took $took s to be canceled, more than $cancel_bound s"
  fi
  why=$(rejected "$scratch/cancel.prn")
  pages=$(pages_of "$scratch/cancel.prn" 2>/dev/null)
  last=$(last_command "$scratch/cancel.prn")
  commands "$scratch/cancel.prn" >"$scratch/cancel.cmds"
  kept=$(($(wc -l <"$scratch/cancel.cmds") - 1))
  head -n "$kept" "$scratch/cancel.cmds" >"$scratch/cancel.head"
  say "canceled while sent: job $job state $state $took s after Cancel-Job; $(wc -c <"$scratch/cancel.prn") bytes, ${pages:-no} pages, last command ${last:-none}"
  if [ -n "$why" ]; then
    problem "canceled while sent: the stream does not end at a whole command (vk208-preview: $why)"
  elif [ "$pages" -lt 1 ] || [ "$pages" -ge 6 ] || [ "$last" != PAGEFEED ]; then
    problem "canceled while sent: the stream holds $pages pages and ends with $last, not 1 to 5 pages ending with a page feed"
  elif ! head -n "$kept" "$scratch/whole.cmds" | cmp -s - "$scratch/cancel.head"; then
    problem "canceled while sent: before its page feed the stream is not the job's sent whole cut at a command"
  fi
fi

# 3. A client that goes silent halfway through page 2.
page1_end=$(sed -n 1p "$d/six.ends")
page2_end=$(sed -n 2p "$d/six.ends")
offset=$(sink_size)
send "$scratch/silent.log" stream-silent 0 $(((page1_end + page2_end) / 2)) $((client_timeout + 10))
wait "$client"
sent_at=$(client_line "$scratch/silent.log" sent | cut -d' ' -f1)
gone=$(sed -n 's/^\(closed\|response\) \([0-9.]*\).*/\2/p' "$scratch/silent.log" | head -n 1)
dropped=$(echo "$sent_at ${gone:-}" | awk 'NF == 2 { printf "%.1f", $2 - $1 }')
job=$(job_named stream-silent)
[ -n "$job" ] || fail "silent client: no job named stream-silent"
settle "$job" "silent client"
attrs=$(job_attrs "$uri" "$job")
state=$(state_number "$(echo "$attrs" | attr job-state)")
message=$(echo "$attrs" | attr job-state-message)
sink_since "$offset" "$scratch/silent.prn"
why=$(rejected "$scratch/silent.prn")
pages=$(pages_of "$scratch/silent.prn" 2>/dev/null)
if [ -n "$dropped" ]; then dropped_text="dropped after $dropped s"; else dropped_text="not dropped"; fi
say "silent client: $dropped_text (client-timeout $client_timeout), job $job state $state, '$message'; ${pages:-no} pages at the device"
[ -n "$dropped" ] && at_most "$dropped" $((client_timeout + 3)) ||
  problem "silent client: not dropped within $((client_timeout + 3)) s of its last byte ($dropped_text)"
[ "$state" = 8 ] || problem "silent client: job $job ended in state $state, not aborted (8)"
case $message in *"stopped sending"*) ;; *) problem "silent client: job $job's message '$message' does not say the client stopped sending" ;; esac
if [ -n "$why" ]; then
  problem "silent client: the device's stream does not end at a whole command (vk208-preview: $why)"
elif ! commands "$scratch/silent.prn" | page1 | cmp -s - "$scratch/whole.page1"; then
  problem "silent client: the device did not get page 1 as in the job sent whole"
fi

# What the streaming may have broken inside the app shows in a sanitizer build.
stop_app
if grep -q 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$app_dir.out"; then
  grep -A 20 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$app_dir.out" | head -n 40 >&2
  problem "the app reported a memory or undefined-behaviour error ($app_dir.out)"
fi

[ -z "$problems" ] || fail "$problems"
say "ok"
