#!/bin/sh
# The Printer Application run as root (or as root of a user namespace)
# leaves the machine it runs on alone, and a machine without Avahi does not
# bring it down.
#
# (a) The host name is never changed: PAPPL 1.3 writes /etc/hostname, calls
#     sethostname() and renames Avahi's host whenever the app names its
#     host, which a server run as root (the systemd unit on a shared printer
#     host, the tests in CI) would do to the whole machine. The app is run
#     in each way it is started -- loopback, loopback with server-hostname,
#     every address, every address with server-hostname, the try script's
#     --serve, the network web page's host name form, and the `drivers`
#     sub-command, which builds a server of its own -- and a printer is
#     added while it runs; the host name, /etc/hostname and Avahi's host
#     name must read what they read before.
# (b) Without D-Bus and Avahi, which a container or a minimal host lacks,
#     every web page, the add-printer form and every sub-command get an
#     answer and the server goes on answering after each (PAPPL's device
#     browsing asserted on the missing Avahi client and killed the server).
#
# Each run happens in private UTS, mount, network and PID namespaces: the
# namespace's own host name and a scratch file bound over /etc/hostname are
# what the app could change, the network has only its own loopback (device
# discovery and "listen everywhere" reach nothing real), a private /run
# hides the machine's D-Bus (a private bus and Avahi stand in for it when
# installed), the app runs inside tools/sandbox.sh (sharing these
# namespaces, --keep-host-name: they are what is checked), and whatever is
# left when the run ends goes with its PID namespace. The machine's host
# name and /etc/hostname are compared after every run as well.
#
# Run by an ordinary user (a package build), the namespaces are made in a
# user namespace of their own where that user is root: the app takes the
# very paths a root server takes (it writes /etc/hostname, names the UTS
# namespace and Avahi's host), so the same checks hold.
#
#   app_host_safety.sh BUILD_DIR
name=app_host_safety
namespaces='uts mnt net pid'
if [ "${2:-}" = --inside ]; then
  name="app_host_safety[$3]"
else
  # Checked before anything else runs: without them nothing here is safe to run.
  as_root=''
  [ "$(id -u)" = 0 ] || as_root=--map-root-user
  if ! unshare $as_root -u -m -n -p -f --mount-proc --propagation private true 2>/dev/null; then
    echo "$name: SKIP: unshare cannot make private ${as_root:+user, }UTS, mount, network and PID namespaces here"
    exit 77
  fi
fi
. "$(dirname "$0")/lib.sh"

uts_name=vk208-safety-test        # the namespace's host name
file_name=vk208-safety-hostname   # what the private /etc/hostname holds
web_name=vk208-renamed-by-web     # what the network page's form asks for
doc=$source_dir/tests/fixtures/docs/text-page.pdf

# --- inside a private namespace -----------------------------------------

# The private host: refuses to go on unless every namespace is new, then
# names it and shadows /etc/hostname with a scratch file.
private_host() {
  for ns in $namespaces; do
    mine=$(readlink "/proc/self/ns/$ns")
    case " $VK208_OUTER_NS " in
      *" $mine "*) fail "not in a $ns namespace of its own ($mine)" ;;
    esac
  done
  printf '%s\n' "$file_name" >"$dir/etc-hostname"
  mount --bind "$dir/etc-hostname" /etc/hostname || fail "cannot bind a scratch file over /etc/hostname"
  [ "$(stat -c %d:%i /etc/hostname)" = "$(stat -c %d:%i "$dir/etc-hostname")" ] ||
    fail "/etc/hostname is not the scratch file after the bind mount"
  hostname "$uts_name" || fail "cannot set the namespace's host name"
  [ "$(hostname)" = "$uts_name" ] || fail "the namespace's host name reads $(hostname), not $uts_name"
  ip link set lo up || fail "cannot bring up the private loopback"
  mount -t tmpfs -o size=4m,mode=0755 tmpfs /run || fail "cannot mount a private /run"
  # A server run as root keeps its TLS certificates in CUPS's ssl
  # directory; these are the app's to make, not the machine's.
  if [ -d /etc/cups/ssl ]; then
    mount -t tmpfs -o size=4m,mode=0755 tmpfs /etc/cups/ssl || fail "cannot mount a private /etc/cups/ssl"
  fi
  export CUPS_SERVERROOT="$dir/cups"
  mkdir -p "$CUPS_SERVERROOT/ssl"
  # In a user namespace root is the only user there is: Avahi, which gives
  # its runtime directory to its own user and group, is told they are root's.
  if ! grep -Eq '^ *0 +0 +4294967295$' /proc/self/uid_map; then
    sed 's/^\(avahi:[^:]*\):[0-9]*:[0-9]*:/\1:0:0:/' /etc/passwd >"$dir/passwd"
    sed 's/^\(avahi:[^:]*\):[0-9]*:/\1:0:/' /etc/group >"$dir/group"
    mount --bind "$dir/passwd" /etc/passwd && mount --bind "$dir/group" /etc/group ||
      fail "cannot bind private copies over /etc/passwd and /etc/group"
  fi
}

bus_pid='' avahi_pid=''
# A private system bus with Avahi on it (neither sees anything but the
# private loopback, which carries no multicast).
start_avahi() {
  command -v dbus-daemon >/dev/null 2>&1 && command -v avahi-daemon >/dev/null 2>&1 && command -v dbus-send >/dev/null 2>&1 ||
    return 1
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  cat >"$dir/avahi.conf" <<EOF
[server]
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
EOF
  dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf" </dev/null >"$dir/bus.log" 2>&1 &
  bus_pid=$!
  wait_for 10 test -S "$dir/bus" || { cat "$dir/bus.log" >&2; fail "the private D-Bus did not start"; }
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
  avahi-daemon -f "$dir/avahi.conf" --no-chroot --no-drop-root --no-rlimits </dev/null >"$dir/avahi.log" 2>&1 &
  avahi_pid=$!
  wait_for 20 avahi_answers || { cat "$dir/avahi.log" >&2; fail "the private Avahi did not answer on its bus"; }
}
avahi_host_name() {
  timeout 10 dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetHostName 2>/dev/null |
    sed -n 's/^ *string "\(.*\)"$/\1/p'
}
avahi_answers() { [ -n "$(avahi_host_name)" ]; }
stop_avahi() {
  for p in $avahi_pid $bus_pid; do
    kill -TERM "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  avahi_pid='' bus_pid=''
}

# The app's environment, as tools/try-printer-app.sh's serve() sets it.
app_env() {
  env HOME="$dir" TMPDIR="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" \
    VK208_FILTER="$build/filter/rastertovk208" VK208_PPD="$source_dir/ppd/vk208.ppd" "$@"
}
# Server options that keep its state, spool and log in the scratch directory.
scratch_options() {
  set -- -o state-file="$dir/vk208-printer-app.state" -o spool-directory="$dir/spool" \
    -o log-file="$dir/vk208-printer-app.log" -o log-level=info -o file-device-directory="$dir"
  printf '%s\n' "$@"
}

printer_answers() {  # printer_answers NAME
  ipptool -q -T 5 "ipp://localhost:$app_port/ipp/print/$1" get-printer-attributes.test >/dev/null 2>&1
}
server_answers() {
  kill -0 "$app_wrapper" 2>/dev/null || return 0  # ended: the caller sees it gone
  printer_answers vk208
}

# start_server OPTION...: the `server` sub-command in the sandbox on a free
# port, with one printer vk208 on a file: device; sets app_port, app_pid.
start_server() {
  mkdir -p "$dir/spool"
  launch_app "$dir" server_answers "the server" run_server "$@"
  say "server (pid $app_pid) on port $app_port: $*"
}

run_server() {
  # shellcheck disable=SC2046  # one option per line
  app_env "$sandbox" --keep-host-name -- "$app_bin" server -o server-port="$app_port" "$@" $(scratch_options) \
    -o create-printer=vk208 -o create-device-uri="file://$dir/vk208.prn" </dev/null >>"$dir.out" 2>&1 &
}

# How the server ended, once it has, in $how: "status N" or "signal NAME"
# (not in a subshell, which could not wait for it).
ended_how() {
  wait "$app_wrapper" 2>/dev/null
  st=$?
  app_wrapper='' app_pid=''
  if [ "$st" -gt 128 ]; then how="signal $(kill -l $((st - 128)) 2>/dev/null || echo $((st - 128)))"; else how="status $st"; fi
}

# cli ARGS...: a sub-command, in the sandbox too: one that finds no server
# starts one of its own, and that one must not see the machine's /var/tmp.
cli() {
  app_env "$sandbox" --keep-host-name -- timeout 60 "$app_bin" "$@"
}

http_code() {  # http_code PATH OUT [CURL OPTIONS...]: prints the HTTP status (000: no answer)
  code_path=$1 code_out=$2
  shift 2
  curl -sS -g --max-time 30 -o "$code_out" -w '%{http_code}' "$@" "http://localhost:$app_port$code_path" 2>>"$dir/curl.err"
}
form_token() { sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' "$1" | head -n 1; }
# post_form PATH OUT FIELD=VALUE...: the page's own form (its CSRF token) posted back.
post_form() {
  post_path=$1 post_out=$2
  shift 2
  code=$(http_code "$post_path" "$post_out")
  [ "$code" = 200 ] || { echo "$code"; return 0; }
  token=$(form_token "$post_out")
  [ -n "$token" ] || { echo "no-form"; return 0; }
  for field; do
    shift
    set -- "$@" --data-urlencode "$field"
  done
  http_code "$post_path" "$post_out" --data-urlencode "session=$token" "$@"
}

# host_unchanged WHEN: each name that changed is noted and set back, so
# that the next check tells what the next step did.
host_unchanged() {
  now=$(hostname)
  if [ "$now" != "$uts_name" ]; then
    problem "$1: the host name is now '$now', not '$uts_name'"
    hostname "$uts_name"
  fi
  now=$(cat /etc/hostname 2>/dev/null)
  if [ "$now" != "$file_name" ]; then
    problem "$1: /etc/hostname now holds '$now', not '$file_name'"
    printf '%s\n' "$file_name" >/etc/hostname
  fi
  if [ -n "$avahi_pid" ]; then
    now=$(avahi_host_name)
    # A server that renamed Avahi may rename it again once set back: a
    # name already noted is not noted twice.
    if [ "$now" != "$uts_name" ] && [ "$now" != "$avahi_noted" ]; then
      problem "$1: Avahi's host name is now '$now', not '$uts_name'"
      avahi_noted=$now
      timeout 10 dbus-send --system --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.SetHostName "string:$uts_name"
      wait_for 10 avahi_named
    fi
  fi
}
avahi_noted=''
avahi_named() { [ "$(avahi_host_name)" = "$uts_name" ]; }

# (a) One way of starting the app; a printer added while it runs.
host_mode() {
  if start_avahi; then
    [ "$(avahi_host_name)" = "$uts_name" ] || fail "the private Avahi calls its host '$(avahi_host_name)', not '$uts_name'"
  else
    say "dbus-daemon or avahi-daemon is not installed: Avahi's host name is not checked"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus"
  fi
  case $mode in
    loopback) start_server -o listen-hostname=localhost ;;
    loopback-named) start_server -o listen-hostname=localhost -o server-hostname=printer.example ;;
    everywhere) start_server -o 'listen-hostname=*' ;;
    everywhere-named) start_server -o 'listen-hostname=*' -o server-hostname=printer.example ;;
    network-page) start_server -o listen-hostname=localhost -o server-options=web-network ;;
    try-serve) start_app "$dir" ;;
    drivers)
      # No server: the sub-command builds one itself to list the drivers.
      # shellcheck disable=SC2046  # one option per line
      out=$(cli drivers -o listen-hostname=localhost -o server-hostname=printer.example \
        -o server-port="$(free_port)" $(scratch_options) 2>&1) || problem "drivers failed: $out"
      echo "$out" | grep -q '^vk208 ' || problem "drivers does not list vk208: $out"
      host_unchanged "after the drivers sub-command"
      return ;;
    *) fail "unknown mode $mode" ;;
  esac
  host_unchanged "once the server answered"

  code=$(post_form /network "$dir/network.html" "hostname=$web_name")
  case $code in
    404) ;;
    200 | 302 | 303) say "the network page's host name form was posted ($code)" ;;
    *) problem "posting the network page's host name form got HTTP $code" ;;
  esac

  out=$(cli add -d added -v "file://$dir/added.prn" -m vk208 2>&1) || problem "adding a printer failed: $out"
  printer_answers added || problem "the added printer does not answer Get-Printer-Attributes"
  host_unchanged "after adding a printer"

  kill -0 "$app_pid" 2>/dev/null || { ended_how; problem "the server ended by itself ($how)"; }
  stop_app
  host_unchanged "after the server stopped"
}

# (b) The server and its clients with no D-Bus and no Avahi.
crashes=''
# After STEP the server must still run and answer; if it does not, the
# crash is noted and a fresh server on the same state takes its place.
still_serving() {
  if kill -0 "$app_pid" 2>/dev/null && printer_answers vk208; then return 0; fi
  sleep 1
  if kill -0 "$app_pid" 2>/dev/null; then
    problem "$1: the server runs but does not answer Get-Printer-Attributes"
    stop_app
  else
    ended_how
    problem "$1: the server died ($how)"
  fi
  crashes="$crashes
  - $1"
  start_server -o listen-hostname=localhost
}

no_avahi_mode() {
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus"
  [ ! -e /run/dbus/system_bus_socket ] || fail "the machine's D-Bus is still reachable in the private /run"
  start_server -o listen-hostname=localhost

  # Every web page: the known ones and whatever the home pages link.
  pages='/ /addprinter /config /security /logs /logfile.txt /network /tls-new-crt /tls-install-crt /tls-new-csr
         /vk208/ /vk208 /vk208/config /vk208/printing /vk208/media /vk208/supplies /vk208/jobs /vk208/delete
         /vk208/cancelall /vk208/icon-sm.png /vk208/icon-md.png /vk208/icon-lg.png /favicon.png /navicon.png /style.css'
  for home in / /vk208/; do
    http_code "$home" "$dir/home.html" >/dev/null
    pages="$pages $(grep -o 'href="/[^"]*"' "$dir/home.html" | sed 's/^href="//; s/"$//; s/&amp;/\&/g')"
  done
  # The icons and strings files the printer names in IPP.
  ipptool -T 10 -tv "ipp://localhost:$app_port/ipp/print/vk208" get-printer-attributes.test >"$dir/attrs.txt" 2>&1
  for lang in $(sed -n 's/^ *printer-strings-languages-supported (.*) = //p' "$dir/attrs.txt" | tr ',' ' ') en de; do
    cat >"$dir/strings.test" <<EOF
{
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language $lang
  ATTR uri printer-uri \$uri
  ATTR keyword requested-attributes printer-strings-uri
  STATUS successful-ok
  DISPLAY printer-strings-uri
}
EOF
    pages="$pages $(ipptool -T 10 -t "ipp://localhost:$app_port/ipp/print/vk208" "$dir/strings.test" 2>/dev/null |
      sed -n 's|^ *printer-strings-uri (uri) = [a-z]*://[^/]*||p')"
  done
  pages="$pages $(sed -n 's/^ *printer-icons (.*) = //p' "$dir/attrs.txt" | tr ',' '\n' | sed 's|^[a-z]*://[^/]*||')"
  printf '%s\n' "$pages" | tr -s ' \t' '[\n*]' | awk 'NF && !seen[$0]++' >"$dir/pages"
  while read -r page; do
    code=$(http_code "$page" "$dir/page.out")
    [ "$code" != 000 ] || problem "GET $page got no answer"
    say "GET $page: $code"
    still_serving "GET $page"
  done <"$dir/pages"

  # The add-printer form lists the devices again when it is posted: once
  # incomplete (the page comes back), once adding a printer.
  code=$(post_form /addprinter "$dir/add.html" printer_name= device_uri= driver_name=vk208)
  say "POST /addprinter (incomplete): $code"
  case $code in 000 | no-form) problem "posting the incomplete add-printer form got '$code'" ;; esac
  still_serving "POST /addprinter (incomplete)"
  : >"$dir/web.prn"
  code=$(post_form /addprinter "$dir/add.html" printer_name=web "device_uri=file://$dir/web.prn" driver_name=vk208)
  say "POST /addprinter (printer web): $code"
  case $code in 000 | no-form) problem "posting the add-printer form got '$code'" ;; esac
  still_serving "POST /addprinter (printer web)"

  # Every sub-command, with arguments that make sense for it; shutdown last.
  other_port=$(free_port)
  cases=$(cat <<EOF
add -d spare -v file://$dir/spare.prn -m vk208
printers
drivers -o server-port=$other_port -o state-file=$dir/drivers.state -o spool-directory=$dir/drivers-spool -o log-file=$dir/drivers.log
devices
autoadd
default -d spare
status
options -d vk208
modify -d spare -o printer-location=bench
pause -d spare
resume -d spare
submit -d vk208 $doc
jobs -d vk208
cancel -d vk208 -a
delete -d spare
shutdown
EOF
)
  listed=$("$app_bin" --help 2>&1 | sed -n '/^Sub-commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
  [ -n "$listed" ] || say "--help lists no sub-commands; running PAPPL's"
  for sub in $listed; do
    [ "$sub" = server ] && continue
    echo "$cases" | grep -q "^$sub\( \|$\)" || problem "no case here for the sub-command '$sub' that --help lists"
  done
  echo "$cases" >"$dir/cases"
  while read -r sub args; do
    # shellcheck disable=SC2086  # the case's arguments are words
    out=$(cli "$sub" $args 2>&1 </dev/null)
    st=$?
    say "$sub $args: exit $st"
    [ "$st" = 0 ] || echo "$out" | tail -n 3 | sed "s/^/$name:   /"
    if [ "$st" = 124 ]; then
      problem "'$sub' got no answer within 60 s"
    elif [ "$st" -gt 128 ]; then
      problem "'$sub' itself died of signal $(kill -l $((st - 128)) 2>/dev/null || echo $((st - 128))): $(echo "$out" | tail -n 3)"
    fi
    if [ "$sub" = shutdown ]; then
      wait_for 30 app_gone || { problem "the server still runs 30 s after shutdown"; stop_app; continue; }
      ended_how
      case $how in "status "*) ;; *) problem "the server ended by $how after shutdown" ;; esac
    else
      still_serving "$sub $args"
    fi
  done <"$dir/cases"
  host_unchanged "after the pages, forms and sub-commands"
  [ -z "$crashes" ] || say "the server had to be restarted after:$crashes"
}

if [ "${2:-}" = --inside ]; then
  mode=$3 dir=$4
  private_host
  case $mode in
    no-avahi) no_avahi_mode ;;
    *) host_mode ;;
  esac
  stop_app
  stop_avahi
  [ -z "$problems" ] || fail "$problems"
  say "ok"
  exit 0
fi

# --- on the machine --------------------------------------------------------

command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is not installed: the private network cannot be brought up"
command -v curl >/dev/null 2>&1 || fail "curl is not installed (tools/install-deps.sh installs it)"
[ -f /etc/hostname ] || skip "this machine has no /etc/hostname to shadow with a private copy"

outer_ns=''
for ns in $namespaces; do outer_ns="$outer_ns $(readlink "/proc/self/ns/$ns")"; done
real_name=$(hostname)
cp /etc/hostname "$scratch/machine-etc-hostname"

failed=''
for mode in loopback loopback-named everywhere everywhere-named try-serve network-page drivers no-avahi; do
  dir=$scratch/$mode
  mkdir -p "$dir"
  # shellcheck disable=SC2086  # $as_root: no word or one
  VK208_OUTER_NS=$outer_ns unshare $as_root -u -m -n -p -f --mount-proc --propagation private \
    sh "$0" "$build" --inside "$mode" "$dir" </dev/null
  st=$?
  [ "$st" = 0 ] || failed="$failed $mode"
  if [ "$(hostname)" != "$real_name" ] || ! cmp -s /etc/hostname "$scratch/machine-etc-hostname"; then
    fail "the machine's host name or /etc/hostname changed during the $mode run (was '$real_name', now '$(hostname)', /etc/hostname '$(cat /etc/hostname)')"
  fi
done
[ -z "$failed" ] || fail "failed:$failed"
say "ok"
