#!/bin/sh
# Documents and clients that would hang or exhaust a printer: each job ends
# within a bound, aborted with a reason (or canceled when asked), the app's
# log and memory stay small, and a good job prints after each.
#   - not a PNG, and a PNG cut in half, as image/png;
#   - images at and past PAPPL's limits (16384 pixels a side), a 65535
#     square, a line a pixel high, pixels that are not square, a 16384
#     square at 10 pixels per inch not to be scaled, a PNG with no IEND and
#     one whose data inflates a gigabyte past its last row, JPEGs at and
#     past the limits, progressive ones of 32 and of 1000 scans (this one
#     kept PAPPL's decoder busy for 20 s) and a 16384 square one (800 MB
#     of memory in PAPPL's decoder): each ends within its bound, printed or aborted
#     with a reason, and the app's peak memory stays bounded;
#   - PWG raster pages the printer cannot take: a height of 2^32-1 lines
#     with 3 lines of data, a width of 2^29-1 dots, 1-bit black, 8-bit sRGB;
#   - a client that sends a Print-Job request and a page header, then goes
#     silent (chunked, and with a long Content-Length): dropped after the
#     client timeout, its job aborted, while other clients' jobs print;
#   - Cancel-Job of a PDF that takes Ghostscript seconds to render, of a
#     PNG that takes seconds to decode and of the stalled client's job:
#     canceled within a second;
#   - a job the app is killed (or stopped) while printing, three times over:
#     aborted with a reason as its fourth try would begin.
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
  at_most "$took" "$bound" || fail "$doc took $took s to end, more than $bound s"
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

# Image bombs and the edges of PAPPL's image limits (16384 pixels a side by
# default): PNGs made here of one value in every byte (the largest inflate
# to gigabytes), progressive JPEGs made here, and JPEGs Ghostscript makes.
# Each job ends in its state within its bound, the log grows by less than
# $max_log_growth bytes, and a good job prints after it. "-" in the reasons
# column: completed, no reason needed; a sixth column is the job's
# print-scaling.
python3 - "$d" <<'EOF'
import struct, sys, zlib
out = sys.argv[1]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def passes(width, height, interlace):
    """The (columns, rows) of each sub-image the data holds."""
    if not interlace:
        return [(width, height)]
    adam7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]
    sizes = [((width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy) for x0, dx, y0, dy in adam7]
    return [(w, h) for w, h in sizes if w > 0 and h > 0]

def png(name, width, height, depth=8, color=0, interlace=0, phys=None, end=True, trailing=0):
    """All white (0xFF bytes; alpha opaque); trailing: zero bytes the zlib
    stream carries after the image's rows."""
    channels = {0: 1, 2: 3, 6: 4}[color]
    z, data = zlib.compressobj(9), []
    for w, h in passes(width, height, interlace):
        row = b"\0" + b"\xff" * ((w * channels * depth + 7) // 8)
        per_block = max(1, (1 << 22) // len(row))
        left = h
        while left:
            n = min(left, per_block)
            data.append(z.compress(row * n))
            left -= n
    while trailing > 0:
        data.append(z.compress(bytes(min(trailing, 1 << 22))))
        trailing -= 1 << 22
    body = b"".join(data) + z.flush()
    f = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace))
    if phys:
        f += chunk(b"pHYs", struct.pack(">IIB", phys[0], phys[1], 1))
    for i in range(0, len(body), 1 << 20):
        f += chunk(b"IDAT", body[i:i + (1 << 20)])
    if end:
        f += chunk(b"IEND", b"")
    open(out + "/" + name, "wb").write(f)

def segment(code, body):
    return struct.pack(">BBH", 0xFF, code, len(body) + 2) + body

def progressive(name, width, height, scans):
    """A gray progressive JPEG of zero coefficients: a first AC scan and
    scans-1 refinements of it (libjpeg takes the repeats with a warning and
    decodes each over the whole image), every block in end-of-band runs."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    bits = ("0" + "1" * 14) * (-(-blocks // 32767))  # EOB14 runs of 32767 blocks
    bits += "1" * (-len(bits) % 8)
    data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)).replace(b"\xff", b"\xff\x00")
    f = b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64)
    f += segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    f += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\xe0")
    for i in range(scans):
        f += segment(0xDA, b"\x01\x01\x00\x01\x3f" + (b"\x01" if i == 0 else b"\x10")) + data
    open(out + "/" + name, "wb").write(f + b"\xff\xd9")

progressive("progressive-32-scans.jpg", 8192, 8192, 32)
progressive("progressive-1000-scans.jpg", 8192, 8192, 1000)
progressive("progressive-16384.jpg", 16384, 16384, 2)
png("wide-16384.png", 16384, 2048, depth=1)
png("wide-16385.png", 16385, 2048, depth=1)
png("high-16384.png", 2048, 16384, depth=1)
png("high-16385.png", 2048, 16385, depth=1)
png("line-16384.png", 16384, 1)
png("square-16384.png", 16384, 16384, depth=1)
png("square-65535.png", 65535, 65535, depth=1)
png("not-square.png", 64, 64, phys=(11811, 5906))
png("no-end.png", 64, 64, end=False)
png("trailing-gigabyte.png", 64, 64, trailing=1 << 30)
png("ten-ppi.png", 16384, 16384, depth=1, phys=(394, 394))
png("slow.png", 16384, 16384, color=6, interlace=1)
EOF
for size in 16384x1 16384x8 16385x8; do
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=jpeggray -r300 -g$size -sOutputFile="$d/$size.jpg" -c showpage >"$scratch/gs.log" 2>&1 ||
    { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make a $size JPEG"; }
done
while read -r doc format bound state reasons scaling; do
  log_before=$(wc -c <"$log")
  start=$(now)
  if [ -z "$scaling" ]; then
    job=$(submit "$app_uri" "$d/$doc" "$format") || exit 1
  else
    report=$(ipp "$app_uri" print-job-scaling.test "doc=$d/$doc" "format=$format" "scaling=$scaling") ||
      { echo "$report" >&2; fail "Print-Job of $doc with print-scaling $scaling failed"; }
    job=$(echo "$report" | attr job-id)
  fi
  attrs=$(wait_job "$app_uri" "$job" 60) || exit 1
  took=$(since "$start")
  if [ "$reasons" = - ]; then
    ended=$(state_number "$(echo "$attrs" | attr job-state)")
    [ "$ended" = "$state" ] || { echo "$attrs" >&2; fail "$doc ended in state $ended, not $state"; }
  else
    ended_with "$doc ($format)" "$attrs" "$state" "$reasons"
  fi
  growth=$(($(wc -c <"$log") - log_before))
  say "$doc ($(wc -c <"$d/$doc") bytes): state $state in $took s (bound $bound s), log +$growth bytes, message '$(echo "$attrs" | attr job-state-message)'"
  at_most "$took" "$bound" || fail "$doc took $took s to end, more than $bound s"
  [ "$growth" -lt "$max_log_growth" ] || fail "the log grew by $growth bytes while $doc was printed"
  check_good "$doc"
done <<EOF
wide-16384.png image/png 20 9 -
wide-16385.png image/png 5 8 document-unprintable-error
high-16384.png image/png 20 9 -
high-16385.png image/png 5 8 document-unprintable-error
line-16384.png image/png 5 8 document-unprintable-error
square-16384.png image/png 30 9 -
square-65535.png image/png 5 8 document-unprintable-error
not-square.png image/png 5 8 document-unprintable-error
no-end.png image/png 5 8 document-format-error
trailing-gigabyte.png image/png 30 9 -
ten-ppi.png image/png 5 8 document-unprintable-error none
16384x8.jpg image/jpeg 20 9 -
16385x8.jpg image/jpeg 5 8 document-unprintable-error
16384x1.jpg image/jpeg 5 8 document-unprintable-error
progressive-32-scans.jpg image/jpeg 20 9 -
progressive-1000-scans.jpg image/jpeg 5 8 document-format-error
progressive-16384.jpg image/jpeg 5 8 document-unprintable-error
EOF
hwm=$(hwm_kib)
max_image_hwm_kib=409600
if [ -n "${VK208_SANITIZED:-}" ]; then
  say "peak resident memory of the app after the images: $hwm KiB (sanitizer build: not checked)"
else
  # The largest image PAPPL's limits let in, 16384x16384, is 256 MiB of
  # gray pixels (PAPPL's own PNG filter kept 768 MiB of RGB for it).
  say "peak resident memory of the app after the images: $hwm KiB (bound $max_image_hwm_kib KiB)"
  [ "$hwm" -lt "$max_image_hwm_kib" ] || fail "the app's peak resident memory reached $hwm KiB with the images"
fi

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
  at_most "$((client_timeout - 1))" "$after" || fail "the $body stalled client was dropped after $after s, before its client timeout of $client_timeout s"
  at_most "$after" "$((client_timeout + 3))" || fail "the $body stalled client was dropped after $after s, not within $client_timeout s + 3"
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
  at_most "$took" 1 || fail "$1 took $took s to end after Cancel-Job, more than 1 s"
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

# Cancel-Job while the app decodes a PNG for seconds (16384x16384 with
# alpha, interlaced).
job=$(submit "$app_uri" "$d/slow.png" image/png) || exit 1
start=$(now)
processing() { [ "$(state_number "$(job_state "$app_uri" "$job")")" = 5 ]; }
wait_for 30 processing || { job_attrs "$app_uri" "$job" >&2; fail "the slow PNG did not start within 30 s"; }
sleep 0.5
job_ended "$app_uri" "$job" && fail "the slow PNG ended within $(since "$start") s: it no longer takes seconds to decode"
cancel "the slow PNG"
check_good "the canceled slow PNG"

# Cancel-Job of the stalled client's job, well within its client timeout.
stall chunked
job=$stall_job
sleep 1
cancel "the stalled client's job"
stop_stall
check_good "the canceled stalled client"

# A job the app never lives to finish: it is killed while the slow PDF
# renders (SIGKILL, as a crash would end it, and SIGTERM, as an
# administrator restarting a hung app would), and started again on the
# same state and spool, three times. As the job's fourth try would begin it
# is aborted with a reason, and the job after it prints.
app_exited() {  # gone, or a zombie its parent has not reaped yet
  st=$(cut -d' ' -f3 "/proc/$app_pid/stat" 2>/dev/null) || return 0
  [ -z "$st" ] || [ "$st" = Z ]
}
job=$(submit "$app_uri" "$d/slow.pdf" application/pdf) || exit 1
killed_job=$job
try=1
for signal in KILL TERM KILL; do
  wait_for 60 rendering || { job_attrs "$app_uri" "$killed_job" >&2; fail "try $try of job $killed_job: its Ghostscript did not start within 60 s"; }
  state=$(state_number "$(job_state "$app_uri" "$killed_job")")
  [ "$state" = 5 ] || fail "try $try of job $killed_job: the job is in state $state while it renders, not processing (5)"
  left_behind=$(renderers)
  kill -"$signal" "$app_pid"
  wait_for 30 app_exited || fail "the app still runs 30 s after SIG$signal"
  # What a crash leaves running ends here, by pid.
  for p in $left_behind; do kill -KILL "$p" 2>/dev/null; done
  wait_for 15 app_gone || fail "the try script did not end after the app did"
  wait "$app_wrapper" 2>/dev/null
  app_wrapper='' app_pid=''
  say "try $try of job $killed_job: the app got SIG$signal while it rendered; starting it again"
  start_app "$app_dir"
  try=$((try + 1))
done
attrs=$(wait_job "$app_uri" "$killed_job" 30) || exit 1
ended_with "job $killed_job, begun 3 times and each time ended with the app," "$attrs" 8 aborted-by-system
say "job $killed_job after its third try: $(echo "$attrs" | attr job-state), '$(echo "$attrs" | attr job-state-reasons)', '$(echo "$attrs" | attr job-state-message)'"
[ -n "$(echo "$attrs" | attr job-state-message)" ] || fail "job $killed_job was aborted after its tries with no job-state-message"
grep -q "each of the 3 times it began" "$log" || fail "the log does not say why job $killed_job was aborted"
check_good "the job aborted after its tries"

say "ok"
