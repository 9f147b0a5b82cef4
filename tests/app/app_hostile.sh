#!/bin/sh
# Documents and clients that would hang or exhaust a printer: each job ends
# within a bound, aborted with a reason (or canceled when asked), the app's
# log and memory stay small, and a good job prints after each.
#   - not a PNG, and a PNG cut in half, as image/png;
#   - PWG raster pages the printer cannot take: a height of 2^32-1 lines
#     with 3 lines of data, a width of 2^29-1 dots, 1-bit black, 8-bit sRGB;
#   - a client that sends a Print-Job request and a page header, then goes
#     silent (chunked, and with a long Content-Length): dropped after the
#     client timeout, its job aborted, while other clients' jobs print;
#   - Cancel-Job of a PDF that takes Ghostscript seconds to render and of
#     the stalled client's job: canceled within a second.
#
#   app_hostile.sh BUILD_DIR
name=app_hostile
. "$(dirname "$0")/lib.sh"
docs=$source_dir/tests/fixtures/docs
d=$scratch/docs
mkdir -p "$d"
client_timeout=5
max_hwm_kib=65536
max_log_growth=102400

VK208_SERVER_OPTIONS="client-timeout=$client_timeout"
export VK208_SERVER_OPTIONS
start_app "$scratch/app"
prn=$app_dir/vk208.prn
log=$app_dir/vk208-printer-app.log

now() { date +%s.%N; }
since() { echo "$(now) $1" | awk '{ printf "%.2f", $1 - $2 }'; }
within() { awk -v t="$1" -v max="$2" 'BEGIN { exit !(t <= max) }'; }

# The documents.
pwg "$d/good.pwg" letter "$docs/text-page.pdf"
pwg_render "$d/black1.pwg" "-sPAPERSIZE=letter" 300 -dcupsColorSpace=3 -dcupsBitsPerColor=1 "$docs/text-page.pdf"
pwg_render "$d/srgb.pwg" "-sPAPERSIZE=letter" 300 -dcupsColorSpace=19 -dcupsBitsPerColor=8 "$docs/text-page.pdf"
printf hello >"$d/hello.png"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pnggray -r150 -sOutputFile="$d/page.png" "$docs/text-page.pdf" >"$scratch/gs.log" 2>&1 ||
  { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make a PNG"; }
head -c $(($(wc -c <"$d/page.png") / 2)) "$d/page.png" >"$d/half.png"
# Pages whose header lies, from the good page's header: PWG fields are
# big-endian, after the 4-byte sync word; each line of data is a repeat
# count and runs of white.
python3 - "$d/good.pwg" "$d" <<'EOF'
import struct, sys
good, out = open(sys.argv[1], "rb").read(), sys.argv[2]
WIDTH, HEIGHT, BYTES_PER_LINE = 4 + 372, 4 + 376, 4 + 392

def page(path, lines, **fields):
    header = bytearray(good[:4 + 1796])
    for offset, value in fields.items():
        struct.pack_into(">I", header, {"width": WIDTH, "height": HEIGHT, "bpl": BYTES_PER_LINE}[offset], value)
    width = struct.unpack_from(">I", header, WIDTH)[0]
    line = b"\0" + b"\x7f\xff" * (min(width, 2550) // 128) + bytes([min(width, 2550) % 128 - 1, 255])
    open(path, "wb").write(bytes(header) + line * lines)

page(out + "/tall.pwg", 3, height=2**32 - 1)
page(out + "/wide.pwg", 3, width=2**29 - 1, bpl=2**29 - 1)
EOF
# A page Ghostscript renders for seconds: 200 full-page fills, each blended
# over the page below it.
python3 - "$d/slow.pdf" <<'EOF'
import sys, zlib
ops = b"\n".join(b"%.1f g /T gs %d %d %d %d re f" % ((i % 10) / 10, i % 7, i % 5, 612 - i % 7, 792 - i % 5) for i in range(200))
content = zlib.compress(ops)
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /ExtGState << /T << /ca 0.5 /BM /Multiply >> >> >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream"]
pdf, offsets = b"%PDF-1.4\n", []
for i, o in enumerate(objs):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(pdf)
EOF

# check_good WHAT: a one-page job prints after WHAT, and decodes to 1 page.
check_good() {
  job=$(submit "$app_uri" "$d/good.pwg" image/pwg-raster) || exit 1
  attrs=$(wait_job "$app_uri" "$job" 120) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  [ "$state" = 9 ] || { echo "$attrs" >&2; fail "the good job after $1 ended in state $state, not completed (9)"; }
  pages=$(pages_of "$prn") || fail "the good job after $1 left a stream vk208-preview rejects"
  [ "$pages" = 1 ] || fail "the good job after $1 printed $pages pages, not 1"
}
# ended_with WHAT ATTRS STATE REASON|REASON...: the job ended in STATE with
# one of the reasons in job-state-reasons.
ended_with() {
  state=$(state_number "$(echo "$2" | attr job-state)")
  reasons=$(echo "$2" | attr job-state-reasons)
  [ "$state" = "$3" ] || { echo "$2" >&2; fail "$1 ended in state $state, not $3"; }
  for reason in $(echo "$4" | tr '|' ' '); do
    case ",$reasons," in *",$reason,"*) return 0 ;; esac
  done
  echo "$2" >&2
  fail "$1 ended with job-state-reasons '$reasons', not $4"
}
hwm_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$app_pid/status"; }

# Each document: aborted within its bound in seconds with one of the
# reasons; the log grows by less than $max_log_growth bytes.
while read -r doc format bound reasons; do
  log_before=$(wc -c <"$log")
  start=$(now)
  job=$(submit "$app_uri" "$d/$doc" "$format") || exit 1
  attrs=$(wait_job "$app_uri" "$job" 60) || exit 1
  took=$(since "$start")
  ended_with "$doc ($format)" "$attrs" 8 "$reasons"
  sleep 0.5  # a flood would go on after the job
  growth=$(($(wc -c <"$log") - log_before))
  say "$doc ($format): aborted in $took s (bound $bound s), reasons '$(echo "$attrs" | attr job-state-reasons)', message '$(echo "$attrs" | attr job-state-message)', log +$growth bytes"
  within "$took" "$bound" || fail "$doc took $took s to end, more than $bound s"
  [ "$growth" -lt "$max_log_growth" ] || fail "the log grew by $growth bytes while $doc was printed"
  if [ "$doc" = wide.pwg ]; then
    hwm=$(hwm_kib)
    [ -n "$hwm" ] || fail "no VmHWM in /proc/$app_pid/status"
    # AddressSanitizer's shadow memory and quarantine say nothing of the app's own.
    if [ -n "${VK208_SANITIZED:-}" ]; then
      say "peak resident memory of the app after $doc: $hwm KiB (sanitizer build: not checked)"
    else
      say "peak resident memory of the app after $doc: $hwm KiB (bound $max_hwm_kib KiB)"
      [ "$hwm" -lt "$max_hwm_kib" ] || fail "the app's peak resident memory reached $hwm KiB with $doc"
    fi
  fi
  check_good "$doc"
done <<EOF
hello.png image/png 5 document-format-error
half.png image/png 5 document-format-error
tall.pwg image/pwg-raster 2 document-unprintable-error|document-format-error
wide.pwg image/pwg-raster 2 document-unprintable-error|document-format-error
black1.pwg image/pwg-raster 2 document-unprintable-error|document-format-error
srgb.pwg image/pwg-raster 2 document-unprintable-error|document-format-error
EOF

# The stalled client: Print-Job by hand on a socket of its own, the page
# header and a few bytes of the page, then nothing. It logs "sent TIME"
# and, when the server drops it, "dropped TIME"; it gives up after 90 s.
cat >"$scratch/stall.py" <<'EOF'
import os, pwd, socket, struct, sys, time
port, doc, body, status = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
uri = b"ipp://localhost:%d/ipp/print/vk208" % port
user = pwd.getpwuid(os.getuid()).pw_name.encode()
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
request = (struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8")
           + attr(0x48, b"attributes-natural-language", b"en") + attr(0x45, b"printer-uri", uri)
           + attr(0x42, b"requesting-user-name", user) + attr(0x42, b"job-name", b"stalled " + body.encode())
           + attr(0x49, b"document-format", b"image/pwg-raster") + b"\x03")
data = request + open(doc, "rb").read()[:4 + 1796 + 100]
head = b"POST /ipp/print/vk208 HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: application/ipp\r\n" % port
if body == "chunked":
    message = head + b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(data) + data + b"\r\n"
else:
    message = head + b"Content-Length: %d\r\n\r\n" % (len(data) + 10000000) + data
log = open(status, "a", buffering=1)
s = socket.create_connection(("127.0.0.1", port))
s.sendall(message)
log.write("sent %.3f\n" % time.time())
s.settimeout(1)
end, answer = time.time() + 90, b""
while time.time() < end:
    try:
        got = s.recv(65536)
    except socket.timeout:
        continue
    except OSError:
        got = b""
    if not got:
        log.write("dropped %.3f %s\n" % (time.time(), answer.split(b"\r\n")[0].decode(errors="replace")))
        break
    answer += got
EOF
stall_pid=''
stop_stall() {
  [ -n "$stall_pid" ] || return 0
  kill "$stall_pid" 2>/dev/null
  wait "$stall_pid" 2>/dev/null
  stall_pid=''
}
trap 'status=$?; stop_stall; (exit $status); cleanup' EXIT
newest_job() { ipp "$app_uri" get-jobs.test which=all | sed -n 's/^ *job-id (integer) = //p' | sort -n | tail -n 1; }
# stall BODY: starts the stalled client; sets stall_job once the app made its job.
stall() {
  stall_status=$scratch/stall-$1
  : >"$stall_status"
  before=$(newest_job)
  python3 "$scratch/stall.py" "$app_port" "$d/good.pwg" "$1" "$stall_status" &
  stall_pid=$!
  stall_job=''
  new_job() { stall_job=$(newest_job); [ -n "$stall_job" ] && [ "$stall_job" != "$before" ]; }
  wait_for 10 new_job || fail "the stalled client ($1) got no job within 10 s"
  grep -q '^sent ' "$stall_status" || fail "the stalled client ($1) did not send its request"
}
stall_dropped() { grep -q '^dropped ' "$stall_status"; }

# Silent clients, chunked and with a Content-Length of 10 MB more than sent:
# dropped after the client timeout and their jobs aborted with a reason;
# meanwhile another client's job prints.
for body in chunked length; do
  stall "$body"
  sent=$(sed -n 's/^sent //p' "$stall_status")
  check_good "the $body stall began"
  stall_dropped && fail "the $body stalled client was dropped before another job printed, not after $client_timeout s"
  job_ended "$app_uri" "$stall_job" && fail "the $body stalled client's job $stall_job ended before its client timed out"
  wait_for $((client_timeout + 10)) stall_dropped || fail "the $body stalled client was not dropped within $((client_timeout + 10)) s"
  dropped=$(sed -n 's/^dropped \([0-9.]*\).*/\1/p' "$stall_status")
  after=$(echo "$dropped $sent" | awk '{ printf "%.1f", $1 - $2 }')
  attrs=$(wait_job "$app_uri" "$stall_job" 10) || exit 1
  say "$body stalled client: dropped after $after s (client-timeout $client_timeout), job $stall_job: $(echo "$attrs" | attr job-state), '$(echo "$attrs" | attr job-state-reasons)', '$(echo "$attrs" | attr job-state-message)'"
  within "$((client_timeout - 1))" "$after" || fail "the $body stalled client was dropped after $after s, before its client timeout of $client_timeout s"
  within "$after" "$((client_timeout + 3))" || fail "the $body stalled client was dropped after $after s, not within $client_timeout s + 3"
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  [ "$state" = 8 ] || { echo "$attrs" >&2; fail "the $body stalled client's job ended in state $state, not aborted (8)"; }
  case $(echo "$attrs" | attr job-state-reasons) in
    "" | none | job-completed-successfully)
      [ -n "$(echo "$attrs" | attr job-state-message)" ] || { echo "$attrs" >&2; fail "the $body stalled client's job was aborted with no reason"; } ;;
  esac
  stop_stall
  check_good "the $body stalled client"
done

# cancel WHAT: Cancel-Job of $job; canceled (7) within a second.
cancel() {
  start=$(now)
  ipp "$app_uri" cancel-job.test "job=$job" >"$scratch/cancel.report" || { cat "$scratch/cancel.report" >&2; fail "Cancel-Job of $1 (job $job) failed"; }
  canceled() { [ "$(state_number "$(job_state "$app_uri" "$job")")" = 7 ]; }
  wait_for 10 canceled || { job_attrs "$app_uri" "$job" >&2; fail "$1 (job $job) was not canceled within 10 s of Cancel-Job"; }
  took=$(since "$start")
  say "$1: canceled $took s after Cancel-Job"
  within "$took" 1 || fail "$1 took $took s to end after Cancel-Job, more than 1 s"
}

# Cancel-Job while Ghostscript renders: the job and its programs end.
renderers() {
  for p in $(descendants "$app_pid"); do
    case $(cat "/proc/$p/comm" 2>/dev/null) in gs | gstoraster | pdftopdf) echo "$p" ;; esac
  done
}
rendering() { [ -n "$(renderers)" ]; }
no_renderers() { [ -z "$(renderers)" ]; }
start=$(now)
job=$(submit "$app_uri" "$d/slow.pdf" application/pdf) || exit 1
wait_for 30 rendering || { job_attrs "$app_uri" "$job" >&2; fail "the slow PDF's Ghostscript did not start within 30 s"; }
sleep 1
job_ended "$app_uri" "$job" && fail "the slow PDF ended within $(since "$start") s: it no longer takes seconds to render"
cancel "the slow PDF"
wait_for 2 no_renderers || fail "Ghostscript of the canceled slow PDF still runs 2 s after it was canceled: $(renderers)"
check_good "the canceled slow PDF"

# Cancel-Job of the stalled client's job, well within its client timeout.
stall chunked
job=$stall_job
sleep 1
cancel "the stalled client's job"
stop_stall
check_good "the canceled stalled client"

say "ok"
