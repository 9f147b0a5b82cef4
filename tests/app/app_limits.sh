#!/bin/sh
# What one client or document may cost the app, and what it is told:
#   - PWG rasters whose second page breaks off (a header of garbage, a
#     header cut short): page 1 prints, the job ends aborted with
#     document-format-error and a message naming page 2; a TotalPageCount of
#     2^31-1 on a one-page document is not reported as job-impressions; a
#     page whose bytes a line do not match its width is refused saying so;
#   - Get-Printer-Attributes naming more than 1024 attributes is answered as
#     "all", within 5 s; 1024 names are answered as named;
#   - a client that sends its request a byte every 2 s is closed within the
#     request bound (10 s) + 3; one that stops sending its PDF is dropped
#     after the client timeout and its job aborted with the reason;
#   - a spool directory on a full file system (a small tmpfs in the app's
#     private mount namespace): a PWG raster and a PDF are refused with an
#     IPP error, and no job is left to print or spool file kept;
#   - with root, on a network of three hosts (tests/support/netns-host.sh):
#     a host holding 600 slow connections to the app, more than the app's
#     client limit (half the descriptors it may open: 1024 here), does not
#     lock out another host, whose job prints; its connections are capped
#     per address and each is closed within the request bound.
#
#   app_limits.sh BUILD_DIR
name=app_limits
. "$(dirname "$0")/lib.sh"
docs=$source_dir/tests/fixtures/docs
d=$scratch/docs
mkdir -p "$d"
request_bound=10
client_timeout=5

# stop_checked: stops the app; a sanitizer's report in its output is a problem.
stop_checked() {
  stop_app
  if grep -q 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$app_dir.out"; then
    grep -A 20 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$app_dir.out" | head -n 40 >&2
    problem "the app reported a memory or undefined-behaviour error ($app_dir.out)"
  fi
}

# The documents: from a two-page raster Ghostscript makes, page 2's header
# replaced by garbage, or the file cut inside it; the first page alone with
# an absurd TotalPageCount, and with one byte a line more than its width.
# PWG fields are big-endian, after the 4-byte sync word.
pwg_pages "$d/two.pwg" 2
python3 - "$d/two.pwg" "$d" <<'EOF'
import struct, sys
data, out = open(sys.argv[1], "rb").read(), sys.argv[2]
HEADER, WIDTH, HEIGHT, BYTES_PER_LINE, TOTAL_PAGES = 1796, 372, 376, 392, 452

def field(header, offset):
    return struct.unpack_from(">I", header, offset)[0]

def page_end(at):
    # One 8-bit page's lines: a repeat count, then runs (a count below 128:
    # that many + 1 of one pixel; else 257 - count literal pixels).
    header = data[at:at + HEADER]
    width, height, y, at = field(header, WIDTH), field(header, HEIGHT), 0, at + HEADER
    while y < height:
        y += data[at] + 1
        at, x = at + 1, 0
        while x < width:
            count = data[at]
            at, x = (at + 2, x + count + 1) if count < 128 else (at + 1 + 257 - count, x + 257 - count)
    return at

second = page_end(4)
first = bytearray(data[:second])
open(out + "/garbage2.pwg", "wb").write(first + b"\xa5" * HEADER + data[second + HEADER:])
open(out + "/cut2.pwg", "wb").write(data[:second + 100])
huge = bytearray(first)
struct.pack_into(">I", huge, 4 + TOTAL_PAGES, 2**31 - 1)
open(out + "/huge-count.pwg", "wb").write(huge)
wide = bytearray(first)
struct.pack_into(">I", wide, 4 + BYTES_PER_LINE, field(wide, 4 + WIDTH) + 1)
open(out + "/bytes-per-line.pwg", "wb").write(wide)
EOF
pwg "$d/good.pwg" letter "$docs/text-page.pdf"

VK208_SERVER_OPTIONS="client-timeout=$client_timeout"
export VK208_SERVER_OPTIONS
start_app "$scratch/app"
prn=$app_dir/vk208.prn

# The slow client: the headers of a request a byte every 2 s, from now on,
# while the documents print. It logs when the server closed it.
cat >"$scratch/slow.py" <<'EOF'
import socket, sys, time
port, status, limit = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
request = b"POST /ipp/print/vk208 HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
s = socket.create_connection(("127.0.0.1", port))
start, closed, sent = time.time(), False, 0
s.settimeout(2)
while not closed and time.time() - start < limit:
    try:
        s.sendall(request[sent % len(request):][:1])
        sent += 1
        closed = s.recv(1) == b""
    except socket.timeout:
        pass
    except OSError:
        closed = True
open(status, "w").write("%.1f\n" % (time.time() - start) if closed else "never\n")
EOF
python3 "$scratch/slow.py" "$app_port" "$scratch/slow.status" $((request_bound + 15)) &
slow_pid=$!
# The stalled client: Print-Job of a PDF, its first KiB and then nothing of
# the 10 MB more its Content-Length promises. It logs when it was dropped.
cat >"$scratch/stall.py" <<'EOF'
import os, pwd, socket, struct, sys, time
port, doc, status, limit = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
request = (struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8")
           + attr(0x48, b"attributes-natural-language", b"en")
           + attr(0x45, b"printer-uri", b"ipp://localhost:%d/ipp/print/vk208" % port)
           + attr(0x42, b"requesting-user-name", pwd.getpwuid(os.getuid()).pw_name.encode())
           + attr(0x42, b"job-name", b"stalled-pdf") + attr(0x49, b"document-format", b"application/pdf") + b"\x03")
data = request + open(doc, "rb").read()[:1024]
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"POST /ipp/print/vk208 HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: application/ipp\r\n"
          b"Content-Length: %d\r\n\r\n" % (port, len(data) + 10000000) + data)
start, dropped = time.time(), False
s.settimeout(1)
while not dropped and time.time() - start < limit:
    try:
        dropped = s.recv(65536) == b""
    except socket.timeout:
        pass
    except OSError:
        dropped = True
open(status, "w").write("%.1f\n" % (time.time() - start) if dropped else "never\n")
EOF
python3 "$scratch/stall.py" "$app_port" "$docs/text-page.pdf" "$scratch/stall.status" $((client_timeout + 15)) &
stall_pid=$!

# Each document: its end state, reasons, a piece of its message, the
# impressions reported and the pages its printer stream holds (- for none).
while read -r doc state reason message impressions pages; do
  rm -f "$prn"
  job=$(submit "$app_uri" "$d/$doc" image/pwg-raster) || exit 1
  attrs=$(wait_job "$app_uri" "$job" 60) || exit 1
  got_state=$(state_number "$(echo "$attrs" | attr job-state)")
  got_reasons=$(echo "$attrs" | attr job-state-reasons)
  got_message=$(echo "$attrs" | attr job-state-message)
  got_impressions=$(echo "$attrs" | attr job-impressions)
  say "$doc: state $got_state, '$got_reasons', '$got_message', job-impressions ${got_impressions:-none}"
  [ "$got_state" = "$state" ] || problem "$doc ended in state $got_state, not $state"
  case ",$got_reasons," in *",$reason,"*) ;; *) problem "$doc ended with '$got_reasons', not $reason" ;; esac
  message=$(echo "$message" | tr _ ' ')
  [ "$message" = - ] || case $got_message in *"$message"*) ;; *) problem "$doc ended with the message '$got_message', which does not say '$message'" ;; esac
  [ "${got_impressions:-0}" = "$impressions" ] || problem "$doc reported job-impressions ${got_impressions:-none}, not $impressions"
  if [ "$pages" = - ]; then
    [ ! -s "$prn" ] || problem "$doc printed $(pages_of "$prn") pages, not none"
  else
    got_pages=$(pages_of "$prn") || problem "$doc left a stream vk208-preview rejects"
    [ "${got_pages:-}" = "$pages" ] || problem "$doc printed ${got_pages:-no} pages, not $pages"
  fi
done <<EOF
garbage2.pwg 8 document-format-error page_2 1 1
cut2.pwg 8 document-format-error page_2 1 1
huge-count.pwg 9 job-completed-successfully - 1 1
bytes-per-line.pwg 8 document-unprintable-error bytes_a_line 0 -
EOF

wait "$stall_pid"
stall=$(cat "$scratch/stall.status" 2>/dev/null)
stall_job=$(ipp "$app_uri" get-jobs.test which=all | awk '/job-name \(/ { name = $NF } /job-id \(/ { if (name == "stalled-pdf") print $NF; name = "" }')
stall_attrs=$(job_attrs "$app_uri" "${stall_job:-0}")
say "the stalled PDF client was dropped after ${stall:-never} s (client-timeout $client_timeout), job ${stall_job:-none}: $(echo "$stall_attrs" | attr job-state), '$(echo "$stall_attrs" | attr job-state-message)'"
[ "${stall:-never}" != never ] && at_most "$stall" $((client_timeout + 3)) ||
  problem "the stalled PDF client was not dropped within $((client_timeout + 3)) s (${stall:-never})"
[ "$(state_number "$(echo "$stall_attrs" | attr job-state)")" = 8 ] ||
  problem "the stalled PDF client's job ${stall_job:-none} did not end aborted"
case $(echo "$stall_attrs" | attr job-state-message) in *"stopped sending"*) ;; *) problem "the stalled PDF client's job does not say it stopped sending" ;; esac

wait "$slow_pid"
slow=$(cat "$scratch/slow.status" 2>/dev/null)
say "the slow client was closed after ${slow:-never} s (bound $request_bound s + 3)"
[ "${slow:-never}" != never ] && at_most "$slow" $((request_bound + 3)) ||
  problem "the slow client was not closed within $((request_bound + 3)) s (${slow:-never})"

# requested-attributes of more names than IPP has: up to 1024 they are
# what is asked for (names the printer lacks answer nothing), past that
# the request is answered as "all", at the cost of "all".
# asked N: the printer attributes a Get-Printer-Attributes naming
# printer-state and N-1 unknown names answers with, one a line ("all" for
# N=all); asked_time N: the seconds it took.
asked() {
  if [ "$1" = all ]; then
    list=all
  else
    list=$(awk -v n="$1" 'BEGIN { for (i = 1; i < n; i++) printf "x-vk208-%d,", i; printf "printer-state" }')
  fi
  cat >"$scratch/asked-$1.test" <<EOT
{
	OPERATION Get-Printer-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri \$uri
	ATTR keyword requested-attributes $list
	STATUS successful-ok
}
EOT
  asked_start=$(now)
  timeout 120 ipptool -T 60 -tv "$app_uri" "$scratch/asked-$1.test" >"$scratch/asked-$1.out" 2>&1 ||
    { problem "Get-Printer-Attributes naming $1 attributes failed: $(grep -m 1 'status-code\|EXPECTED' "$scratch/asked-$1.out")"; return 1; }
  echo "$(now) $asked_start" | awk '{ printf "%.2f\n", $1 - $2 }' >"$scratch/asked-$1.time"
  # The response's attributes follow its status-code line.
  awk '/status-code = / { on = 1; next } on && / = / { print $1 }' "$scratch/asked-$1.out" |
    grep -v -x -e attributes-charset -e attributes-natural-language | sort -u
}
asked_time() { cat "$scratch/asked-$1.time"; }
all_names=$(asked all) && say "requested-attributes all: $(echo "$all_names" | wc -l) attributes"
if names=$(asked 1024); then
  [ "$names" = printer-state ] && say "1024 requested names: printer-state only ($(asked_time 1024) s)" ||
    problem "1024 requested names answered with $(echo "$names" | wc -l) attributes, not printer-state alone: $(echo "$names" | head -n 5 | tr '\n' ' ')"
fi
for n in 1025 20000; do
  names=$(asked $n) || continue
  if [ "$names" != "$all_names" ]; then
    problem "$n requested names were not answered as all: $(echo "$names" | wc -l) attributes ($(echo "$all_names" | wc -l) for all)"
  elif ! at_most "$(asked_time $n)" 5; then
    problem "$n requested names took $(asked_time $n) s to answer (5 s at most)"
  else
    say "$n requested names: answered as all in $(asked_time $n) s"
  fi
done
stop_checked

# A full spool: the app's spool directory on a 1 MiB tmpfs of its own
# mount namespace, filled before it starts; its state stays in the scratch
# directory.
serve_full() {
  "$sandbox" --size 1m --setup 'mkdir -p /var/tmp/spool && { cat /dev/zero >/var/tmp/spool/fill 2>/dev/null || :; }' \
    -- "$source_dir/tools/try-printer-app.sh" --serve "$app_port" "$app_dir" </dev/null >"$app_dir.out" 2>&1 &
}
mkdir -p "$scratch/full"
VK208_SERVER_OPTIONS="spool-directory=/var/tmp/spool"
launch_app "$scratch/full" app_ready "the app on a full spool" serve_full
app_uri=ipp://localhost:$app_port/ipp/print/vk208
say "app (pid $app_pid) on a full spool at $app_uri"
spool_files() { nsenter -t "$app_pid" -m -r ls -A /var/tmp/spool | grep -vx fill; }
while read -r doc format; do
  set -- "$doc" "$format"
  report=$(ipp "$app_uri" print-job.test "doc=$1" "format=$2") && problem "$(basename "$1") was taken on a full spool"
  status=$(echo "$report" | sed -n 's/.*EXPECTED: STATUS successful-ok (got \([a-z-]*\)).*/\1/p' | head -n 1)
  message=$(echo "$report" | sed -n 's/^ *status-message="\(.*\)"$/\1/p' | head -n 1)
  say "$(basename "$1") on a full spool: ${status:-successful-ok} '$message'"
  case $status in server-error-* | client-error-*) ;; *) problem "$(basename "$1") on a full spool got '${status:-successful-ok}', not an IPP error" ;; esac
done <<EOF
$d/good.pwg image/pwg-raster
$docs/text-page.pdf application/pdf
EOF
left=$(ipp "$app_uri" get-jobs.test which=not-completed | sed -n 's/^ *job-id (integer) = //p')
[ -z "$left" ] || problem "jobs $left are left to print after the full spool refused them"
if [ "$(id -u)" = 0 ]; then
  files=$(spool_files)
  [ -z "$files" ] || problem "the full spool keeps $files"
  # Once there is room again, jobs print.
  nsenter -t "$app_pid" -m -r rm /var/tmp/spool/fill
  job=$(submit "$app_uri" "$d/good.pwg" image/pwg-raster) || exit 1
  attrs=$(wait_job "$app_uri" "$job" 60) || exit 1
  [ "$(state_number "$(echo "$attrs" | attr job-state)")" = 9 ] || problem "a job on the emptied spool did not complete"
else
  say "not root: the spool's files are not looked at"
fi
stop_checked

# Many slow connections from one host. Three hosts: the app's, the flood's
# (600 connections, each sending its request's headers a byte every 2 s and
# opened again 3 s after the app closes it) and a client's, each on a link
# of its own to the app's host.
flood() {
  why=$(nh_available)
  [ -z "$why" ] || { say "SKIP the flood from one host: $why"; return 0; }
  flood_connections=600 flood_seconds=30 max_threads=48
  app_v4=10.208.9.1 flood_v4=10.208.9.2 app_v4b=10.208.10.1 client_v4=10.208.10.2
  nh_init "$scratch/hosts" "$source_dir"
  nh_host_start app vk208-limits vl0 || fail "the app's host did not start"
  nh_host_start flood vk208-flood vl0 || fail "the flood's host did not start"
  nh_host_start client vk208-client vl1 || fail "the client's host did not start"
  nh_link app flood vl0 && nh_link app client vl1 || fail "no veth links between the hosts"
  nh_addr app vl0 "$app_v4/24" fd20:9::1/64 && nh_addr flood vl0 "$flood_v4/24" fd20:9::2/64 &&
    nh_addr app vl1 "$app_v4b/24" fd20:a::1/64 && nh_addr client vl1 "$client_v4/24" fd20:a::2/64 ||
    fail "cannot address the hosts"
  for host in app flood client; do nh_host_up "$host" || fail "the $host host's D-Bus and Avahi did not start"; done

  # PAPPL takes at most half the descriptors it may open as clients: 512 with
  # 1024, which the flood's 600 exceed (10000 of the 20000 a service gets
  # once took 10,100).
  serve_on_host() {
    nh_run app /bin/sh -c "ulimit -n 1024 && VK208_IN_SANDBOX=1 exec '$source_dir/tools/try-printer-app.sh' --serve $app_port '$app_dir'" \
      </dev/null >"$app_dir.out" 2>&1 &
  }
  mkdir -p "$scratch/flood"
  VK208_SERVER_OPTIONS="listen-hostname=*"
  launch_app "$scratch/flood" app_ready "the app on its host" serve_on_host
  say "app (pid $app_pid) on its host: $(grep -o 'from up to [0-9]* clients' "$app_dir/vk208-printer-app.log" | head -n 1)"

  cat >"$scratch/flood.py" <<'EOF'
import selectors, socket, sys, time
host, port, count, seconds, bound, status = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
request = b"POST /ipp/print/vk208 HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/ipp\r\n" % (host.encode(), port)
sel = selectors.DefaultSelector()
conns, reopen, lives = {}, [], []
def connect():
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex((host, port))
    conns[s] = [time.time(), 0, time.time()]  # opened, bytes sent, next send
    sel.register(s, selectors.EVENT_READ)
def closed(s):
    lives.append(time.time() - conns.pop(s)[0])
    sel.unregister(s)
    s.close()
    reopen.append(time.time() + 3)
for _ in range(count):
    connect()
end = time.time() + seconds
while time.time() < end:
    for key, _ in sel.select(0.2):
        try:
            if key.fileobj.recv(4096) == b"":
                closed(key.fileobj)
        except BlockingIOError:
            pass
        except OSError:
            closed(key.fileobj)
    t = time.time()
    for s, c in list(conns.items()):
        if c[2] <= t:
            try:
                s.send(request[c[1] % len(request):][:1])
                c[1], c[2] = c[1] + 1, t + 2
            except BlockingIOError:
                c[2] = t + 0.2
            except OSError:
                closed(s)
    while reopen and reopen[0] <= t:
        reopen.pop(0)
        connect()
t = time.time()
held = sum(1 for c in conns.values() if t - c[0] > bound)
open(status, "w").write("closed %d longest %.1f held %d\n" % (len(lives), max(lives, default=0), held))
EOF
  nh_run flood /usr/bin/python3 "$scratch/flood.py" "$app_v4" "$app_port" "$flood_connections" "$flood_seconds" \
    $((request_bound + 3)) "$scratch/flood.status" &
  flood_wrapper=$!
  sleep 3
  # Another host prints meanwhile.
  ipp_as="nh_run client" ipp_timeout=20
  client_uri=ipp://$app_v4b:$app_port/ipp/print/vk208
  start=$(date +%s)
  report=$(ipp "$client_uri" print-job.test "doc=$d/good.pwg" format=image/pwg-raster)
  job=$(echo "$report" | attr job-id)
  state=''
  if [ -n "$job" ]; then
    printed() { [ "$(state_number "$(job_state "$client_uri" "$job")")" = 9 ]; }
    wait_for 20 printed && state=completed
  fi
  say "the client's job during the flood: ${job:-not taken}, ${state:-not completed} after $(($(date +%s) - start)) s"
  [ "$state" = completed ] || problem "the client host's job did not print within 20 s while one host held $flood_connections slow connections"
  ipp_as='' ipp_timeout=30
  threads=$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$app_pid/status")
  say "the app's threads during the flood: $threads (bound $max_threads)"
  [ "${threads:-0}" -le $max_threads ] || problem "the app ran $threads threads during the flood, more than $max_threads"
  wait "$flood_wrapper"
  read -r _ closed _ longest _ held <"$scratch/flood.status" || fail "the flood left no figures"
  say "the flood: $closed connections closed by the app, the longest after $longest s; $held held longer than $((request_bound + 3)) s at the end"
  [ "$held" = 0 ] && at_most "$longest" $((request_bound + 3)) ||
    problem "the flood's slow connections were not all closed within $((request_bound + 3)) s"
  stop_checked
  nh_cleanup
}
. "$source_dir/tests/support/netns-host.sh"
trap 'status=$?; nh_cleanup; (exit $status); cleanup' EXIT
flood

[ -z "$problems" ] || fail "$problems"
say "ok"
