# Shared by the Printer Application's tests (sourced, POSIX sh): the app
# started through tools/try-printer-app.sh --serve on a free loopback port in
# a scratch directory, inside the sandbox runner so the filter it runs never
# sees this machine's /var/tmp/vk208; IPP requests through ipptool and the
# small .test files next to this one; sample documents made with
# Ghostscript; a private cupsd. Every server is stopped by its pid on exit.
#
# A test script sets `name`, sources this file with the build directory as
# its first argument, and calls start_app.
set -u

tests_app=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$tests_app/../.." && pwd)
build=${1:?usage: $0 BUILD_DIR}
build=$(cd "$build" && pwd)
app_bin=$build/app/vk208-printer-app
preview=$build/tools/vk208-preview
sandbox=$source_dir/tools/sandbox.sh
. "$source_dir/tests/support/private-cupsd.sh"
export VK208_BUILD_DIR="$build"
# In a sanitizer build, what PAPPL itself keeps until exit is not ours to
# report; the slow unwinder is needed for the stack to reach PAPPL's frames
# through libcups, which has no frame pointers.
LSAN_OPTIONS="suppressions=$source_dir/app/lsan.supp:fast_unwind_on_malloc=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
app_pid='' app_wrapper='' app_dir='' app_uri='' app_port=''
cupsd_pid='' cupsd_root='' cupsd_port=''

: "${name:?set by the test script}"
say() { echo "$name: $*"; }
skip() { echo "$name: SKIP: $*"; exit 77; }
fail() {
  echo "$name: FAIL: $*" >&2
  show_logs >&2
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Wall-clock times: now; since START (seconds since, two decimals);
# at_most T MAX (T <= MAX).
now() { date +%s.%N; }
since() { echo "$(now) $1" | awk '{ printf "%.2f", $1 - $2 }'; }
at_most() { awk -v t="$1" -v max="$2" 'BEGIN { exit !(t <= max) }'; }

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s, false when time runs out.
wait_for() {
  wait_limit=$(($1 * 10))
  shift
  wait_n=0
  until "$@"; do
    wait_n=$((wait_n + 1))
    [ $wait_n -lt $wait_limit ] || return 1
    sleep 0.1
  done
}

descendants() {
  for child in $(pgrep -P "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# The app's own process under the wrapper (the kernel keeps 15 characters of its name).
find_app_pid() {
  want=$(basename "$app_bin" | cut -c1-15)
  for p in $(descendants "$app_wrapper"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$want" ]; then echo "$p"; return 0; fi
  done
  return 1
}

app_ready() {
  kill -0 "$app_wrapper" 2>/dev/null || return 0  # ended: the caller sees no URI
  grep -qx "ipp://localhost:$app_port/ipp/print/vk208" "$app_dir.out" 2>/dev/null
}

# launch_app DIR READY WHAT START [ARG...]: runs START ARG..., a function
# that starts the app in the sandbox in the background on $app_port with
# its output in DIR.out, until READY holds, on a fresh free port each of
# three tries; sets app_dir, app_port, app_wrapper and app_pid.
launch_app() {
  app_dir=$1 launch_ready=$2 launch_what=$3
  shift 3
  attempt=0
  while :; do
    app_port=$(free_port)
    "$@"
    app_wrapper=$!
    if wait_for 60 "$launch_ready" && kill -0 "$app_wrapper" 2>/dev/null; then break; fi
    stop_app
    attempt=$((attempt + 1))
    # Another process may take the port between the probe and the app's bind.
    [ $attempt -lt 3 ] || fail "$launch_what did not start within 60 s"
  done
  wait_for 10 find_app_pid >/dev/null || fail "no $(basename "$app_bin") process under the sandbox"
  app_pid=$(find_app_pid)
}

serve_app() {
  "$sandbox" -- "$source_dir/tools/try-printer-app.sh" --serve "$app_port" "$app_dir" </dev/null >"$app_dir.out" 2>&1 &
}

# start_app DIR: the app serving DIR; sets app_pid, app_uri, app_port.
start_app() {
  mkdir -p "$1"
  launch_app "$1" app_ready "the app" serve_app
  app_uri=ipp://localhost:$app_port/ipp/print/vk208
  say "app (pid $app_pid) serving $app_uri"
}

problems=''
# problem MESSAGE: a failed check that does not stop the rest; the test
# fails at the end with all of them.
problem() {
  say "PROBLEM: $*" >&2
  problems="$problems
  - $*"
}

app_gone() { ! kill -0 "$app_wrapper" 2>/dev/null; }
stop_app() {
  [ -n "$app_wrapper" ] || return 0
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null
  kill -0 "$app_wrapper" 2>/dev/null && [ -z "$app_pid" ] && kill -TERM "$app_wrapper" 2>/dev/null
  wait_for 15 app_gone ||
    { [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null; kill -KILL "$app_wrapper" 2>/dev/null; }
  wait "$app_wrapper" 2>/dev/null || true
  app_wrapper='' app_pid=''
}

# add_printer NAME: a second printer in the running app, on file://DIR/NAME.prn.
add_printer() {
  add_printer_uri "$1" "file://$app_dir/$1.prn"
}

show_logs() {
  [ -n "$app_dir" ] || return 0
  echo "--- app output ($app_dir.out)"
  tail -n 30 "$app_dir.out" 2>/dev/null
  for log in "$app_dir"/*.log "$app_dir"/*/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log"
    tail -n 40 "$log"
  done
  if [ -n "$cupsd_root" ]; then
    echo "--- cupsd error_log"
    tail -n 40 "$cupsd_root/log/error_log" 2>/dev/null
  fi
}

# ipp URI TESTFILE [NAME=VALUE...]: runs one of our .test files, report on
# stdout; false unless it passed (ipptool exits 0 after a parse error, so
# the report must show the pass). $ipp_as, when set, is a command that runs
# ipptool as another user.
ipp() {
  ipp_uri=$1 ipp_file=$2
  shift 2
  for ipp_define; do
    shift
    set -- "$@" -d "$ipp_define"
  done
  # shellcheck disable=SC2086  # $ipp_options: more ipptool options, e.g. -L
  ipp_report=$(${ipp_as:-} timeout 120 ipptool -T "${ipp_timeout:-30}" -t ${ipp_options:-} "$@" "$ipp_uri" "$tests_app/$ipp_file" 2>&1)
  ipp_status=$?
  echo "$ipp_report"
  [ "$ipp_status" -eq 0 ] && echo "$ipp_report" | grep -q '\[PASS\]'
}

# The value of a DISPLAYed attribute in an ipptool report ("  name (type) = value").
attr() { sed -n "s/^ *$1 ([^)]*) = //p" | head -n 1; }

# submit URI FILE FORMAT [quality=3|4|5]: Print-Job; prints the job id.
submit() {
  submit_uri=$1 submit_doc=$2 submit_format=$3
  shift 3
  submit_request=print-job.test
  [ $# -eq 0 ] || submit_request=print-job-quality.test
  submit_report=$(ipp "$submit_uri" "$submit_request" "doc=$submit_doc" "format=$submit_format" "$@") ||
    { echo "$submit_report" >&2; fail "Print-Job of $submit_doc failed"; }
  echo "$submit_report" | attr job-id
}
# job_attrs URI JOB: job-state, job-state-reasons, job-state-message, job-impressions(-completed).
job_attrs() { ipp "$1" job-attrs.test "job=$2"; }
job_state() { job_attrs "$1" "$2" | attr job-state; }

job_ended() {
  case $(job_state "$1" "$2") in 7 | 8 | 9 | canceled | aborted | completed) return 0 ;; *) return 1 ;; esac
}
# wait_job URI JOB SECONDS: waits for the job to end, prints its attributes.
wait_job() {
  wait_for "$3" job_ended "$1" "$2" || { job_attrs "$1" "$2" >&2; fail "job $2 at $1 did not end within $3 s"; }
  job_attrs "$1" "$2"
}
state_number() {
  case $1 in completed) echo 9 ;; aborted) echo 8 ;; canceled) echo 7 ;; processing) echo 5 ;; pending) echo 3 ;; *) echo "$1" ;; esac
}

# pages_of STREAM: the page count vk208-preview decodes (fails when it rejects the stream).
pages_of() {
  "$preview" -q "$1" >"$scratch/preview.out" 2>&1 || { cat "$scratch/preview.out" >&2; return 1; }
  sed -n '1s/.*, \([0-9]*\) pages$/\1/p' "$scratch/preview.out"
}

# last_command STREAM: the name of the stream's last command (PAGEFEED...).
last_command() {
  "$preview" "$1" 2>/dev/null | sed -n 's/^ *[0-9][0-9]*  \([A-Z][A-Z0-9]*\).*/\1/p' | tail -n 1
}

# Sample documents, made with Ghostscript from our own fixtures.
# pwg_render OUT SIZE_OPTIONS DPI [GS OPTIONS...] INPUT...: a PWG raster
# (SIZE_OPTIONS is one word list, e.g. "-sPAPERSIZE=a4").
pwg_render() {
  out=$1 size=$2 dpi=$3
  shift 3
  mkdir -p "$(dirname "$out")"
  # shellcheck disable=SC2086  # $size is a list of options
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pwgraster -r"$dpi" $size -dFIXEDMEDIA -dPDFFitPage \
    -sOutputFile="$out" "$@" >"$scratch/gs.log" 2>&1 || { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make $out"; }
}
# pwg OUT PAPERSIZE INPUT...: 300 dpi 8-bit gray, what IPP clients send this printer.
pwg() {
  out=$1 size=$2
  shift 2
  pwg_render "$out" "-sPAPERSIZE=$size" 300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 "$@"
}
# pwg_pages OUT PAGES: a PWG raster of PAGES Letter pages, each with its number in large type.
pwg_pages() {
  ps=$scratch/pages-$2.ps
  {
    echo '%!PS'
    echo "/Helvetica findfont 200 scalefont setfont"
    i=1
    while [ $i -le "$2" ]; do
      echo "72 400 moveto ($i) show 36 36 moveto 540 0 rlineto 0 720 rlineto -540 0 rlineto closepath 4 setlinewidth stroke showpage"
      i=$((i + 1))
    done
  } >"$ps"
  pwg "$1" letter "$ps"
}
jpeg() {  # jpeg OUT DEVICE PDF: one page as a JPEG (device jpeg or jpeggray), 150 dpi
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE="$2" -r150 -dJPEGQ=80 -sOutputFile="$1" "$3" >"$scratch/gs.log" 2>&1 ||
    { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make $1"; }
}

# A private cupsd on a free loopback port with its own configuration,
# spool, cache and logs (the system's cupsd and /etc/cups are left alone).
start_cupsd() {
  cupsd_root=$scratch/cups
  mkdir -p "$cupsd_root/conf" "$cupsd_root/spool/tmp" "$cupsd_root/cache" "$cupsd_root/state" "$cupsd_root/log"
  chmod 0777 "$cupsd_root/log"
  serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
  datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
  attempt=0
  while :; do
    cupsd_port=$(free_port)
    write_cupsd_conf "$cupsd_root" "$cupsd_port" "$serverbin" "$datadir"
    # A desktop's cupsd runs in a language: the driverless PPDs it makes are
    # labelled in it (from the printer's strings); a bare C locale has none.
    LANG=en_US.UTF-8 cupsd -f -c "$cupsd_root/conf/cupsd.conf" -s "$cupsd_root/conf/cups-files.conf" </dev/null >>"$cupsd_root/log/cupsd.out" 2>&1 &
    cupsd_pid=$!
    if wait_for 30 cupsd_accepting && kill -0 "$cupsd_pid" 2>/dev/null; then break; fi
    stop_cupsd
    attempt=$((attempt + 1))
    [ $attempt -lt 3 ] || { cat "$cupsd_root/log/cupsd.out" >&2; fail "cupsd did not start"; }
  done
  say "private cupsd (pid $cupsd_pid) on 127.0.0.1:$cupsd_port"
}
cupsd_accepting() {
  kill -0 "$cupsd_pid" 2>/dev/null || return 0
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$cupsd_port" 2>/dev/null
}
cupsd_gone() { ! kill -0 "$cupsd_pid" 2>/dev/null; }
stop_cupsd() {
  [ -n "$cupsd_pid" ] || return 0
  kill -TERM "$cupsd_pid" 2>/dev/null
  wait_for 15 cupsd_gone || kill -KILL "$cupsd_pid" 2>/dev/null
  wait "$cupsd_pid" 2>/dev/null || true
  cupsd_pid=
}
cups_client() { CUPS_SERVER=127.0.0.1:$cupsd_port HOME=$scratch timeout 60 "$@"; }

[ -x "$app_bin" ] || skip "the Printer Application is not built ($app_bin)"
for program in ipptool gs python3 timeout; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is not installed (tools/install-deps.sh installs it)"
done
"$sandbox" -- true 2>/dev/null || fail "the sandbox runner cannot set up a private mount namespace here"

# VK208_SCRATCH_DIR: where scratch directories go when the build tree is
# not writable by the user running the test (tests/app/unprivileged.sh).
scratch=$(mktemp -d "${VK208_SCRATCH_DIR:-$build}/app-test.XXXXXX")
chmod 0755 "$scratch"

cleanup() {
  status=$?
  trap - EXIT INT TERM
  stop_app
  stop_cupsd
  if [ "$status" -eq 0 ] || [ -z "${VK208_KEEP_SCRATCH:-}" ]; then rm -rf "$scratch"; else echo "$name: scratch kept in $scratch" >&2; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# add_printer_uri NAME DEVICE-URI: a printer in the running app on any device
# (a socket:// sink of the test's, a file: URI elsewhere in DIR). SNAP_COMMON
# too: run by a user other than root, the app is root in the sandbox's user
# namespace and its socket has root's name, which a client finds there.
add_printer_uri() {
  HOME=$app_dir TMPDIR=$app_dir SNAP_COMMON=$app_dir XDG_RUNTIME_DIR=$app_dir timeout 30 "$app_bin" add -d "$1" -v "$2" -m vk208 \
    >"$scratch/add-$1.log" 2>&1 || { cat "$scratch/add-$1.log" >&2; fail "adding printer $1 on $2 failed"; }
}
