#!/bin/sh
# Who may administer the Printer Application from this computer, and where
# a file: device may write.
#
# (a) Local clients (loopback TCP and the domain socket) administer only as
#     the app's owner: its own user, root, or a member of admin-group. Any
#     other user of the machine prints and reads the printer's status, but
#     adding, changing, pausing or deleting a printer -- through the `add`,
#     `modify` and `pause` sub-commands on the domain socket, the IPP
#     operations on loopback, or the web pages -- is refused, and nothing
#     changes; what the request claims (requesting-user-name root) does not
#     count, the kernel's word on the peer does. The other user is nobody
#     (setpriv, so these checks need root); its clients run in a PID
#     namespace of their own, so a sub-command that found no server cannot
#     leave the private server it would start behind. The app runs as root
#     here, so its domain socket is DIR/vk208-printer-app.sock, and nobody's
#     sub-commands find it through SNAP_COMMON=DIR (they try
#     TMPDIR/vk208-printer-app65534.sock first, then the root server's
#     socket under SNAP_COMMON).
# (b) A file: device writes only a file directly inside file-device-directory
#     (the try script's DIR), whoever asks, root too: file://DIR/NAME,
#     file://localhost/DIR/NAME and percent-encoded names write exactly that
#     path (not a relative localhost/... under the app's working directory)
#     and each job replaces the file's content; anything else -- another
#     directory, .. (plain or encoded), a subdirectory, another host -- is
#     refused when the printer is added, and a symbolic link in DIR that
#     points outside it is never followed: its job aborts and the target is
#     left as it was. Without file-device-directory every file: URI is refused.
# (c) The `status` sub-command's line keeps a printer's reasons apart from
#     the date: "Running, stopped since DATE (paused).", and gives no
#     date rather than 1970 when the server has none.
#
# Run by an ordinary user (app_owner_unprivileged), the other user's
# requests are skipped -- a user namespace maps only the user's own id, so
# there is no second user to be -- and the rest runs: the app is root of
# the sandbox's user namespace, its owner the user running the test.
#
# Refused URIs are only ever added, never printed to: nothing is written
# outside the scratch directory even by an app that wrongly accepts them.
#
#   app_owner.sh BUILD_DIR
name=app_owner
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null 2>&1 || fail "curl is not installed (tools/install-deps.sh installs it)"
docs=$source_dir/tests/fixtures/docs
pwg "$scratch/good.pwg" letter "$docs/text-page.pdf"
pwg_pages "$scratch/three.pwg" 3

# --- who runs a client -------------------------------------------------

# SNAP_COMMON too: an app started by a user other than root runs as root
# in the sandbox's user namespace and names its socket as root does.
as_owner() {
  env HOME="$app_dir" TMPDIR="$app_dir" SNAP_COMMON="$app_dir" XDG_RUNTIME_DIR="$app_dir" timeout 60 "$@"
}
nobody_home=$scratch/nobody-home
mkdir -p "$nobody_home"
as_nobody() {
  unshare -p -f --kill-child setpriv --reuid nobody --regid nogroup --clear-groups \
    env HOME="$nobody_home" TMPDIR="$app_dir" SNAP_COMMON="$app_dir" XDG_RUNTIME_DIR="$app_dir" timeout 60 "$@"
}
run=as_owner

# run_ipp URI FILE NAME=VALUE...: lib.sh's ipp as $run's user.
run_ipp() { ipp_as=$run ipp "$@"; }
# The IPP status a failed report names.
ipp_status_of() {
  sed -n -e 's/.*status-code = \([a-z-]*\).*/\1/p' -e 's/.*(got \([a-z-]*\)).*/\1/p' | head -n 1
}
# What a client said of its request: the sub-command's message, or the
# IPP status and message of a failed report (a sanitizer's summary is no
# message).
said() {
  said_line=$(echo "$1" | grep -m 1 -e "^$(basename "$app_bin"): " -e 'status-message=' | sed 's/^ *//')
  said_status=$(echo "$1" | ipp_status_of)
  echo "${said_status:+$said_status }${said_line:-$(echo "$1" | grep -v -e '^-*$' -e '^Suppressions' | tail -n 1)}"
}
http_as() {  # http_as PATH: the HTTP status of GET PATH as $run's user
  $run curl -sS -g --max-time 30 -o /dev/null -w '%{http_code}' "http://localhost:$app_port$1" 2>/dev/null
}

# --- what the owner sees of a printer ------------------------------------

system_uri() { echo "ipp://localhost:$app_port/ipp/system"; }
printer_uri() { echo "ipp://localhost:$app_port/ipp/print/$1"; }
printer_report() { ipp "$(printer_uri "$1")" app_owner-printer.test 2>/dev/null; }
printer_exists() { printer_report "$1" >/dev/null; }
printer_location() { printer_report "$1" | attr printer-location; }
printer_pstate() {  # printer-state as a number: 3 idle, 4 processing, 5 stopped
  case $1 in idle) echo 3 ;; processing) echo 4 ;; stopped) echo 5 ;; *) echo "$1" ;; esac
}
paused() { [ "$(printer_pstate "$(printer_report "$1" | attr printer-state)")" = 5 ]; }
delete_quietly() {  # a printer that should not exist goes again at once
  as_owner "$app_bin" delete -d "$1" >/dev/null 2>&1
}

# verdict WHAT STATUS CHANGED [DETAIL]: judges one administrative request by
# $expect (refused or allowed): the client's exit status and whether the
# change it asked for happened.
verdict() {
  case $expect in
    refused)
      if [ "$2" = 0 ] || [ "$3" = yes ]; then
        problem "$who: $1 was not refused (client status $2, change made: $3) ${4:-}"
      else
        say "$who: $1 refused ${4:-}"
      fi ;;
    allowed)
      if [ "$2" != 0 ] || [ "$3" != yes ]; then
        problem "$who: $1 failed (client status $2, change made: $3) ${4:-}"
      else
        say "$who: $1 done"
      fi ;;
  esac
}
# An IPP refusal names what refused it; a refused report must not be a
# failure of some other kind.
refusal_named() {
  [ "$expect" = refused ] || return 0
  case $1 in
    client-error-forbidden | client-error-not-authorized) ;;
    *) problem "$who: $2 failed with '$1', not client-error-forbidden or client-error-not-authorized" ;;
  esac
}

# admin_requests TAG: every kind of administrative request, as $run ($who),
# each judged by $expect. TAG keeps the names of printers made apart. The
# printers made here are never printed to; their device is a socket one,
# whose rules (unlike a file's) have nothing to do with who asks.
spare_device=socket://127.0.0.1:9
admin_requests() {
  tag=$1

  # The domain socket: the `add`, `modify` and `pause` sub-commands.
  out=$($run "$app_bin" add -d "${tag}sock" -v "$spare_device" -m vk208 2>&1)
  st=$?
  case $out in *"Unable to connect"*) problem "$who: 'add' did not reach the app's domain socket: $out" ;; esac
  printer_exists "${tag}sock" && made=yes || made=no
  verdict "'add' over the domain socket" "$st" "$made" "($(said "$out"))"

  out=$($run "$app_bin" modify -d vk208 -o "printer-location=${tag}-socket" 2>&1)
  st=$?
  [ "$(printer_location vk208)" = "${tag}-socket" ] && made=yes || made=no
  verdict "'modify' over the domain socket" "$st" "$made" "($(said "$out"))"

  out=$($run "$app_bin" pause -d vk208 2>&1)
  st=$?
  paused vk208 && made=yes || made=no
  verdict "'pause' over the domain socket" "$st" "$made" "($(said "$out"))"
  [ "$made" = no ] || as_owner "$app_bin" resume -d vk208 >/dev/null 2>&1 || problem "the owner could not resume vk208"

  # Loopback IPP.
  report=$(run_ipp "$(system_uri)" app_owner-create-printer.test "name=${tag}ipp" "device=$spare_device")
  st=$?
  printer_exists "${tag}ipp" && made=yes || made=no
  status=$(echo "$report" | ipp_status_of)
  verdict "Create-Printer over loopback" "$st" "$made" "(${status:-successful-ok})"
  [ "$st" = 0 ] || refusal_named "$status" Create-Printer

  # What the request says of its user is not who sent it.
  if [ "$expect" = refused ]; then
    report=$(run_ipp "$(system_uri)" app_owner-create-printer.test "name=${tag}claim" "device=$spare_device" user=root)
    st=$?
    printer_exists "${tag}claim" && made=yes || made=no
    verdict "Create-Printer over loopback with requesting-user-name root" "$st" "$made" "($(echo "$report" | ipp_status_of))"
    [ "$made" = no ] || delete_quietly "${tag}claim"
  fi

  report=$(run_ipp "$(printer_uri vk208)" app_owner-set-printer.test "location=${tag}-ipp")
  st=$?
  [ "$(printer_location vk208)" = "${tag}-ipp" ] && made=yes || made=no
  status=$(echo "$report" | ipp_status_of)
  verdict "Set-Printer-Attributes over loopback" "$st" "$made" "(${status:-successful-ok})"
  [ "$st" = 0 ] || refusal_named "$status" Set-Printer-Attributes

  report=$(run_ipp "$(printer_uri vk208)" app_owner-printer-op.test op=Pause-Printer)
  st=$?
  paused vk208 && made=yes || made=no
  status=$(echo "$report" | ipp_status_of)
  verdict "Pause-Printer over loopback" "$st" "$made" "(${status:-successful-ok})"
  [ "$st" = 0 ] || refusal_named "$status" Pause-Printer
  [ "$made" = no ] || as_owner "$app_bin" resume -d vk208 >/dev/null 2>&1 || problem "the owner could not resume vk208"

  if out=$(as_owner "$app_bin" add -d "${tag}spare" -v "$spare_device" -m vk208 2>&1); then
    id=$(printer_report "${tag}spare" | attr printer-id)
    report=$(run_ipp "$(system_uri)" app_owner-delete-printer.test "id=$id")
    st=$?
    printer_exists "${tag}spare" && made=no || made=yes
    status=$(echo "$report" | ipp_status_of)
    verdict "Delete-Printer over loopback" "$st" "$made" "(${status:-successful-ok})"
    [ "$st" = 0 ] || refusal_named "$status" Delete-Printer
    [ "$made" = yes ] || delete_quietly "${tag}spare"
  else
    problem "the owner could not add the printer ${tag}spare to delete: $out"
  fi

  # A printer's settings form posted with a valid token: the owner's page
  # gives one (another user's pages carry none), and another user's post
  # that carries it is refused all the same: who posts decides.
  token=$(as_owner curl -sS -g --max-time 30 "http://localhost:$app_port/vk208/config" 2>/dev/null |
    sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -n 1)
  [ -n "$token" ] || problem "the owner's /vk208/config page has no form token"
  code=$($run curl -sS -g --max-time 30 -o /dev/null -w '%{http_code}' --data-urlencode "session=$token" \
    --data-urlencode "location=${tag}-web" "http://localhost:$app_port/vk208/config" 2>/dev/null)
  case $code in 2?? | 3??) st=0 ;; *) st=$code ;; esac
  [ "$(printer_location vk208)" = "${tag}-web" ] && made=yes || made=no
  verdict "POST /vk208/config (printer-location)" "$st" "$made" "(HTTP $code)"
  [ "$expect" != refused ] || [ "$code" = 403 ] || problem "$who: POST /vk208/config answered $code, not 403"

  # The web interface's administrative pages (a form needs its page first).
  for page in /addprinter /config /security /logs /vk208/config /vk208/delete /vk208/printing /vk208/media; do
    code=$(http_as "$page")
    case $expect:$code in
      refused:403 | allowed:200) say "$who: GET $page: $code" ;;
      refused:*) problem "$who: GET $page answered $code, not 403" ;;
      allowed:*) problem "$who: GET $page answered $code, not 200" ;;
    esac
  done
}

# The requests anyone on this computer makes: printing (IPP and `submit`),
# the printer list, the printer's page.
user_requests() {
  out=$($run "$app_bin" printers 2>&1)
  echo "$out" | grep -qx vk208 || problem "$who: 'printers' over the domain socket does not list vk208: $out"

  : >"$app_dir/vk208.prn"
  report=$(run_ipp "$(printer_uri vk208)" print-job.test "doc=$scratch/good.pwg" format=image/pwg-raster)
  job=$(echo "$report" | attr job-id)
  if [ -z "$job" ]; then
    problem "$who: Print-Job over loopback failed: $(echo "$report" | tail -n 3)"
  else
    attrs=$(wait_job "$app_uri" "$job" 120) || exit 1
    state=$(state_number "$(echo "$attrs" | attr job-state)")
    pages=$(pages_of "$app_dir/vk208.prn" 2>/dev/null)
    if [ "$state" = 9 ] && [ "$pages" = 1 ]; then
      say "$who: Print-Job over loopback: job $job completed, 1 page"
    else
      problem "$who: Print-Job over loopback: job $job ended in state $state with ${pages:-no} pages printed"
    fi
  fi

  : >"$app_dir/vk208.prn"
  out=$($run "$app_bin" submit -d vk208 "$scratch/three.pwg" 2>&1)
  job=$(echo "$out" | sed -n 's/^\(.*-\)\{0,1\}\([0-9][0-9]*\)$/\2/p' | tail -n 1)
  if [ -z "$job" ]; then
    problem "$who: 'submit' over the domain socket failed: $out"
  else
    attrs=$(wait_job "$app_uri" "$job" 120) || exit 1
    state=$(state_number "$(echo "$attrs" | attr job-state)")
    pages=$(pages_of "$app_dir/vk208.prn" 2>/dev/null)
    if [ "$state" = 9 ] && [ "$pages" = 3 ]; then
      say "$who: 'submit' over the domain socket: job $job completed, 3 pages"
    else
      problem "$who: 'submit' over the domain socket: job $job ended in state $state with ${pages:-no} pages printed"
    fi
  fi

  code=$(http_as /vk208)
  [ "$code" = 200 ] || problem "$who: GET /vk208 (the printer's status page) answered $code, not 200"
}

# --- where a file: device writes -------------------------------------------

# print_to NAME DOC: a job on printer NAME; prints its final state number,
# "waiting" when the job is held because the app could not open the
# printer's device (see device_refused), or "still-STATE" when neither
# happened within 15 s.
print_to() {
  job=$(submit "$(printer_uri "$1")" "$2" image/pwg-raster) || { echo not-taken; return 0; }
  echo "$job" >"$scratch/last-job"  # for the caller: this runs in $(...)
  if wait_for 15 ended_or_refused "$1" "$job"; then
    state=$(state_number "$(job_state "$(printer_uri "$1")" "$job")")
    case $state in
      7 | 8 | 9) echo "$state" ;;
      5) echo waiting ;;
      *) echo "still-$state" ;;
    esac
  else
    echo "still-$(job_state "$(printer_uri "$1")" "$job")"
  fi
}
# device_refused NAME: PAPPL, unable to open printer NAME's device, logs it,
# stops the printer and keeps its job, retrying every 5 s as for a printer
# that is off; the app's own line says why the file was not opened.
device_refused() {
  grep -qF "Unable to open device 'file://$app_dir/$1.prn', pausing queue" "$app_dir/vk208-printer-app.log" &&
    grep -F "[Device] Unable to open " "$app_dir/vk208-printer-app.log" | grep -qF "/$1.prn: " &&
    [ "$(printer_pstate "$(printer_report "$1" | attr printer-state)")" = 5 ]
}
ended_or_refused() { job_ended "$(printer_uri "$1")" "$2" || device_refused "$1"; }

# add_file_printer HOW NAME URI: as the owner, through the `add`
# sub-command or Create-Printer; true when the printer exists afterwards and
# the client said so.
add_file_printer() {
  case $1 in
    add) out=$(as_owner "$app_bin" add -d "$2" -v "$3" -m vk208 2>&1) ;;
    ipp) out=$(run=as_owner run_ipp "$(system_uri)" app_owner-create-printer.test "name=$2" "device=$3") ;;
  esac
  st=$?
  if printer_exists "$2"; then
    [ "$st" = 0 ] || problem "$1 of $2 on $3 exited $st, yet the printer exists"
    return 0
  fi
  [ "$st" != 0 ] || problem "$1 of $2 on $3 exited 0, yet no printer $2 exists"
  return 1
}

file_devices() {
  d=$app_dir
  mkdir -p "$d/sub" "$scratch/outside"
  junk_size=4000000

  # Accepted: each writes exactly its path, made by the job or replacing
  # what was there.
  while IFS='|' read -r how pname uri path before; do
    rm -f "$path"
    [ "$before" = new ] || head -c "$junk_size" /dev/zero | tr '\0' x >"$path"
    if ! add_file_printer "$how" "$pname" "$uri"; then
      problem "$how of a printer on $uri was refused ($(said "$out"))"
      continue
    fi
    state=$(print_to "$pname" "$scratch/good.pwg")
    pages=$(pages_of "$path" 2>/dev/null)
    size=$(wc -c <"$path" 2>/dev/null || echo 0)
    if [ "$state" = 9 ] && [ "$pages" = 1 ] && [ "$size" -lt "$junk_size" ]; then
      say "$uri: job completed, $path holds its 1 page ($size bytes)"
    else
      problem "$uri: job state $state; $path holds ${pages:-no decodable} pages in $size bytes (the job's 1 page, replacing $junk_size bytes, expected)"
    fi
  done <<EOF
add|plain|file://$d/plain.prn|$d/plain.prn|new
add|replaced|file://$d/replaced.prn|$d/replaced.prn|junk
add|named|file://localhost$d/named.prn|$d/named.prn|junk
add|spaced|file://$d/a%20b.prn|$d/a b.prn|new
ipp|viaipp|file://localhost$d/viaipp.prn|$d/viaipp.prn|new
EOF
  leftovers=$(cd "$app_cwd" && find . -mindepth 1 | head -n 5)
  [ -z "$leftovers" ] || problem "the app wrote into its working directory $app_cwd: $leftovers"

  # Refused, root or not, by both ways of adding a printer.
  etc_before=$(ls -l /etc/x.prn 2>&1)
  while read -r pname uri; do
    for how in add ipp; do
      if add_file_printer "$how" "$how$pname" "$uri"; then
        problem "$how accepted a printer on $uri"
        delete_quietly "$how$pname"
      else
        say "$how of a printer on $uri refused ($(said "$out"))"
      fi
    done
  done <<EOF
etc file:///etc/x.prn
up file://$d/../x.prn
encup file://$d/%2e%2e/x.prn
sub file://$d/sub/x.prn
encsub file://$d/sub%2fx.prn
other file://otherhost$d/x.prn
EOF
  [ "$(ls -l /etc/x.prn 2>&1)" = "$etc_before" ] || problem "/etc/x.prn changed: $(ls -l /etc/x.prn 2>&1)"
  for f in "$scratch/x.prn" "$d/sub/x.prn"; do
    [ ! -e "$f" ] || problem "$f was written"
  done

  # A link in DIR to a file outside: planted before the printer is added
  # (refusing the printer is fine too), or in place of the printer's file
  # after (the printer was fine then); to a file that exists, or to one
  # that does not (it must not appear).
  while read -r pname when target; do
    rm -f "$target"
    case $target in *missing*) ;; *) echo untouched >"$target" ;; esac
    rm -f "$d/$pname.prn"
    if [ "$when" = before ]; then ln -s "$target" "$d/$pname.prn"; else : >"$d/$pname.prn"; fi
    if ! add_file_printer add "$pname" "file://$d/$pname.prn"; then
      if [ "$when" = before ]; then
        say "a printer on a link out of $d ($pname.prn) refused"
      else
        problem "adding $pname on file://$d/$pname.prn was refused"
      fi
      continue
    fi
    [ "$when" = before ] || ln -sf "$target" "$d/$pname.prn"
    state=$(print_to "$pname" "$scratch/good.pwg")
    case $target in
      *missing*) [ ! -e "$target" ] && kept=yes || kept=no ;;
      *) [ "$(cat "$target")" = untouched ] && kept=yes || kept=no ;;
    esac
    # The device cannot be opened: PAPPL keeps the job waiting and retries,
    # as for a printer that is off (device_refused); it must never have
    # written the target, and the job must still cancel.
    case $state in
      8 | waiting) printed=no ;;
      *) printed=yes ;;
    esac
    if [ "$printed" = no ] && [ "$kept" = yes ]; then
      say "a job through a link out of $d ($when the printer was added): not printed ($state), the target untouched"
    else
      problem "a job through a link out of $d ($pname, $when the printer was added): state $state (aborted, or waiting on a device the app would not open, expected), target untouched: $kept; the log: $(grep -F "$pname.prn" "$d/vk208-printer-app.log" | tail -n 1)"
    fi
    if [ "$state" != 8 ]; then
      job=$(cat "$scratch/last-job")
      ipp "$(printer_uri "$pname")" cancel-job.test "job=$job" >/dev/null || problem "Cancel-Job of the waiting job $job on $pname failed"
      # PAPPL sees a cancel only when its 5 s pause before the next try of
      # the device ends: the jobs' ends are awaited together below, each
      # within 10 s of its own Cancel-Job.
      echo "$pname $job $(now)" >>"$scratch/canceled"
    fi
  done <<EOF
planted before $scratch/outside/planted.prn
late after $scratch/outside/late.prn
dangling after $scratch/outside/missing.prn
EOF
  [ -f "$scratch/canceled" ] || return 0
  while read -r pname job canceled_at; do
    until job_ended "$(printer_uri "$pname")" "$job"; do
      at_most "$(since "$canceled_at")" 10 || { problem "the waiting job $job on $pname did not end after Cancel-Job"; break; }
      sleep 0.1
    done
  done <"$scratch/canceled"
}

# The server without file-device-directory, as the try script starts it
# otherwise: state, spool, log, socket and HOME in DIR, no printer.
start_bare_app() {
  mkdir -p "$1/spool"
  launch_app "$1" bare_ready "the server without file-device-directory" serve_bare_app
  say "app without file-device-directory (pid $app_pid) on port $app_port"
}
serve_bare_app() {
  env HOME="$app_dir" TMPDIR="$app_dir" XDG_RUNTIME_DIR="$app_dir" XDG_CONFIG_HOME="$app_dir" \
    VK208_FILTER="$build/filter/rastertovk208" VK208_PPD="$source_dir/ppd/vk208.ppd" \
    "$sandbox" -- "$app_bin" server -o listen-hostname=localhost -o server-port="$app_port" -o server-hostname=localhost \
    -o state-file="$app_dir/vk208-printer-app.state" -o spool-directory="$app_dir/spool" \
    -o log-file="$app_dir/vk208-printer-app.log" -o log-level=info </dev/null >"$app_dir.out" 2>&1 &
}
bare_ready() {
  kill -0 "$app_wrapper" 2>/dev/null || return 0
  { [ -S "$app_dir/vk208-printer-app.sock" ] || [ -S "$app_dir/vk208-printer-app$(id -u).sock" ]; } &&
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$app_port" 2>/dev/null
}

# --- the status line --------------------------------------------------------

# The `status` sub-command: the state, the date it began, and the reasons
# in parentheses apart from the date (PAPPL runs them into it: "GMTpaused").
status_said() {  # status_said STATE REASONS [-d PRINTER]: one line as expected
  status_want=$1 status_reasons=$2
  shift 2
  # Its standard output only: a sanitizer build reports on standard error.
  out=$(as_owner "$app_bin" status "$@" 2>"$scratch/status.err")
  date_re='[A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9]\{4\} [0-9][0-9]:[0-9][0-9]:[0-9][0-9] GMT'
  # A server that has not changed state since it started gives no date.
  want="Running, $status_want\( since $date_re\)\{0,1\}${status_reasons:+ ($status_reasons)}\."
  if [ "$(echo "$out" | wc -l)" = 1 ] && echo "$out" | grep -qx "$want"; then
    say "status $*: $out"
  else
    problem "status $* said '$out' ($(grep -v -e '^-*$' -e '^Suppressions' -e '^ ' "$scratch/status.err" | tail -n 1)), not one line 'Running, $status_want since DATE${status_reasons:+ ($status_reasons)}.'"
  fi
}
status_lines() {
  status_said idle ''
  case $out in *1970*) problem "status of a fresh server gave the date of time 0: $out" ;; esac
  as_owner "$app_bin" pause -d vk208 >/dev/null 2>&1 || problem "the owner could not pause vk208"
  status_said stopped paused -d vk208
  status_said idle ''
  as_owner "$app_bin" resume -d vk208 >/dev/null 2>&1 || problem "the owner could not resume vk208"
  status_said idle '' -d vk208
}

# --- the runs -------------------------------------------------------------

nobody_ok=''
if [ "$(id -u)" != 0 ]; then
  say "SKIP (the requests of another user): not root, so no setpriv to nobody"
elif ! getent passwd nobody >/dev/null || ! getent group nogroup >/dev/null; then
  say "SKIP (the requests of another user): this machine has no user nobody or no group nogroup"
elif ! unshare -p -f --kill-child true 2>/dev/null; then
  say "SKIP (the requests of another user): unshare cannot make a PID namespace for nobody's clients here"
else
  nobody_ok=yes
fi

# The owner's app: its owner administers; nobody prints only; file: devices in DIR.
app_cwd=$scratch/cwd
mkdir -p "$app_cwd"
cd "$app_cwd" || exit 1
start_app "$scratch/owner"
cd "$scratch" || exit 1
if [ -n "$nobody_ok" ]; then
  for need in "$app_bin" "$tests_app/app_owner-create-printer.test" "$scratch/good.pwg" "$app_dir/vk208-printer-app.sock"; do
    as_nobody test -r "$need" || {
      nobody_ok=''
      say "SKIP (the requests of another user): nobody cannot reach $need (a directory above it is closed to other users)"
      break
    }
  done
fi

who=owner run=as_owner expect=allowed
admin_requests o
user_requests
status_lines
if [ -n "$nobody_ok" ]; then
  who=nobody run=as_nobody expect=refused
  admin_requests n
  user_requests
fi
file_devices
stop_app

# With admin-group, its members administer as the owner does (nobody's
# own group here: the group database and the process's credentials agree).
if [ -n "$nobody_ok" ]; then
  VK208_SERVER_OPTIONS=admin-group=nogroup
  export VK208_SERVER_OPTIONS
  start_app "$scratch/group"
  unset VK208_SERVER_OPTIONS
  who="nobody in admin-group nogroup" run=as_nobody expect=allowed
  admin_requests g
  stop_app
fi

# No file-device-directory: no file: device at all, a socket one still.
start_bare_app "$scratch/nodir"
while read -r pname uri; do
  for how in add ipp; do
    if add_file_printer "$how" "$how$pname" "$uri"; then
      problem "without file-device-directory, $how accepted a printer on $uri"
      delete_quietly "$how$pname"
    else
      say "without file-device-directory, $how of a printer on $uri refused"
    fi
  done
done <<EOF
plain file://$app_dir/x.prn
named file://localhost$app_dir/y.prn
EOF
add_file_printer add sock socket://127.0.0.1:9 ||
  problem "without file-device-directory, adding a printer on socket://127.0.0.1:9 failed: $out"
stop_app

[ -z "$problems" ] || fail "$problems"
say "ok"
