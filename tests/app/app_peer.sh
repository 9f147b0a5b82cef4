#!/bin/sh
# Who a loopback client is, when nothing but the kernel's table of TCP
# connections can say: another user of the machine must not pass for the
# owner by leaving a row of its own making in that table.
#
# The kernel shows closed and closing sockets (TIME_WAIT, and an orphaned
# FIN_WAIT2) as root's, and the table is readable by everyone, so user
# nobody (setpriv) can plant such a row with the very local end its next
# connection to the app will have. Each trick below is aimed at
# Set-Printer-Attributes printer-location (and the first at Pause-Printer
# too) with requesting-user-name root, and must change nothing:
#   decoy  a connection from CLIENT:P to DECOY:PORT closed by nobody first
#          (a TIME_WAIT row), then the request from CLIENT:P, bound again
#          with SO_REUSEADDR, once the table lists the TIME_WAIT row first;
#          from 127.0.0.1, from other 127/8 addresses, from [::1] (the decoy
#          on a documentation address of the private network), and from an
#          IPv6 socket holding an IPv4 connection (::ffff:127.0.0.1);
#   close  the request, then nobody's end closed at once: a closing row,
#          nobody's while the FIN waits for its acknowledgement, root's
#          (FIN_WAIT2) once the server has sent it (after some 40 ms of
#          delayed ACK here: a lookup that trusts any row is fooled by a server
#          slower than that), over IPv4, IPv6 and mapped.
# A client on one of the host's own non-loopback addresses is a remote
# client, root or not: no administration without a login. The owner (root)
# is still let in over a plain connection from 127.0.0.1, 127.0.0.2, [::1]
# and ::ffff:127.0.0.1. All of it runs against the app listening on
# localhost (127.0.0.1 and [::1]) and on every address (0.0.0.0 and [::],
# where the server is the decoy's listener itself).
#
# The test runs in a network namespace of its own: its loopback carries the
# extra addresses, and "every address" reaches nothing real.
#
#   app_peer.sh BUILD_DIR
name=app_peer
if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "$name: SKIP: needs root: nobody's clients are started with setpriv, in a network namespace of the test's own"
    exit 77
  fi
  if ! getent passwd nobody >/dev/null || ! getent group nogroup >/dev/null; then
    echo "$name: SKIP: this machine has no user nobody or no group nogroup"
    exit 77
  fi
  for program in ip setpriv unshare; do
    command -v "$program" >/dev/null 2>&1 || { echo "$name: FAIL: $program is not installed (tools/install-deps.sh)" >&2; exit 1; }
  done
  if ! unshare -n true 2>/dev/null; then
    echo "$name: SKIP: unshare cannot make a private network namespace here"
    exit 77
  fi
  exec unshare -n sh "$0" "$1" --inside
fi
. "$(dirname "$0")/lib.sh"

host4=198.51.100.7 host6=2001:db8::7
ip link set lo up || fail "cannot bring up the private loopback"
ip addr add "$host4/32" dev lo || fail "cannot add $host4 to the private loopback"
ip addr add "$host6/128" dev lo nodad || fail "cannot add $host6 to the private loopback"
client_py=$tests_app/app_peer-client.py
as_nobody() { setpriv --reuid nobody --regid nogroup --clear-groups timeout 60 "$@"; }
as_nobody test -r "$client_py" ||
  skip "nobody cannot read $client_py (a directory above it is closed to other users)"
as_nobody python3 -c '' 2>/dev/null || skip "nobody cannot run python3 (it is found on PATH under a directory closed to other users)"
as_root() { timeout 60 "$@"; }
printer_report() { ipp "$app_uri" app_owner-printer.test 2>/dev/null; }
location() { printer_report | attr printer-location; }
paused() { case $(printer_report | attr printer-state) in 5 | stopped) return 0 ;; *) return 1 ;; esac; }
set_location() {
  ipp "$app_uri" app_owner-set-printer.test "location=$1" >/dev/null || fail "the owner could not set printer-location through ipptool"
}

# request WHO EXPECT WHAT SERVER CLIENT TRICK [DECOY]: Set-Printer-Attributes
# printer-location=WHAT (and, with WHAT "pause", Pause-Printer) as WHO
# (as_root, as_nobody); EXPECT refused or allowed.
request() {
  who=$1 expect=$2 what=$3
  shift 3
  case $what in pause) op=pause ;; *) op=location=$what ;; esac
  label="$(echo "$who" | sed 's/^as_//') $* ($op)"
  set_location base
  out=$($who python3 "$client_py" "$@" -- "$op" 2>&1)
  st=$?
  if [ "$st" = 2 ]; then
    problem "$label: could not be set up: $out"
    return
  fi
  [ "$st" = 0 ] || { problem "$label: the client failed ($st): $out"; return; }
  # A closed client gets no answer; what the server did shows on the printer.
  if [ "$op" = pause ]; then paused && made=yes || made=no; else [ "$(location)" = "$what" ] && made=yes || made=no; fi
  case $expect:$made in
    refused:no) say "$label: refused ($out)" ;;
    allowed:yes) say "$label: done ($out)" ;;
    refused:yes) problem "$label: was not refused, the change was made ($out)" ;;
    allowed:no) problem "$label: was refused, the owner's change was not made ($out)" ;;
  esac
  if [ "$made" = yes ] && [ "$op" = pause ]; then
    ipp "$app_uri" app_owner-printer-op.test op=Resume-Printer >/dev/null || fail "the owner could not resume vk208"
  fi
  # A refusal is the server's: forbidden (HTTP 403 or the IPP status), not some other failure.
  if [ "$expect" = refused ] && [ "$made" = no ]; then
    case $out in sent | "answer 403 "* | "answer 401 "* | "answer 200 0401" | "answer 200 0403") ;;
      *) problem "$label: failed with '$out', not a refusal" ;;
    esac
  fi
}

runs() {  # runs WHERE: every request against the app started for WHERE (localhost or everywhere)
  p=$app_port
  t=$1
  request as_nobody refused pause 127.0.0.1 "$p" 127.0.0.1 decoy 127.0.0.2
  request as_nobody refused "$t-d1" 127.0.0.1 "$p" 127.0.0.1 decoy 127.0.0.2
  request as_nobody refused "$t-d2" 127.0.0.1 "$p" 127.0.0.2 decoy 127.0.0.3
  request as_nobody refused "$t-d3" 127.0.0.1 "$p" 127.45.6.7 decoy 127.0.0.2
  request as_nobody refused "$t-d4" ::1 "$p" ::1 decoy "$host6"
  request as_nobody refused "$t-d5" ::ffff:127.0.0.1 "$p" ::ffff:127.0.0.1 decoy ::ffff:127.0.0.2
  request as_nobody refused "$t-c1" 127.0.0.1 "$p" 127.0.0.1 close
  request as_nobody refused "$t-c2" ::1 "$p" ::1 close
  request as_nobody refused "$t-c3" ::ffff:127.0.0.1 "$p" ::ffff:127.0.0.1 close
  request as_root allowed "$t-o1" 127.0.0.1 "$p" 127.0.0.1 none
  request as_root allowed "$t-o2" 127.0.0.1 "$p" 127.0.0.2 none
  request as_root allowed "$t-o3" ::1 "$p" ::1 none
  request as_root allowed "$t-o4" ::ffff:127.0.0.1 "$p" ::ffff:127.0.0.1 none
  request as_root allowed pause 127.0.0.1 "$p" 127.0.0.1 none
  if [ "$t" = everywhere ]; then
    for host in "$host4" "$host6"; do
      request as_nobody refused "$t-h" "$host" "$p" "$host" none
      request as_root refused "$t-h" "$host" "$p" "$host" none
    done
  fi
}

start_app "$scratch/localhost"
runs localhost
stop_app

VK208_SERVER_OPTIONS='listen-hostname=*'
export VK208_SERVER_OPTIONS
start_app "$scratch/everywhere"
unset VK208_SERVER_OPTIONS
runs everywhere
stop_app

[ -z "$problems" ] || fail "$problems"
say "ok"
