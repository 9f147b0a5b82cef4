#!/bin/sh
# Administration from another host is refused, and the same requests from
# this host's loopback are done -- checked with no more than an ordinary
# user has, so a package build checks it too: the app runs in a network
# namespace of the test's own (in a user namespace when not root) listening
# on every address, and "another host" is a second network namespace on a
# veth link (10.208.11.0/24). The requests: Create-Printer,
# Set-Printer-Attributes and Pause-Printer over IPP, the administrative web
# pages, and a printer's settings form posted with the owner's token. Each
# refused request must leave the printer as it was. (app_network checks
# every administrative request between two full hosts, as root.)
#
#   app_remote.sh BUILD_DIR
name=app_remote
if [ "${2:-}" != --inside ]; then
  as_root=''
  [ "$(id -u)" = 0 ] || as_root=--map-root-user
  command -v ip >/dev/null 2>&1 || { echo "$name: SKIP: ip (iproute2) is not installed"; exit 77; }
  # shellcheck disable=SC2086  # $as_root: no word or one
  unshare $as_root -n true 2>/dev/null || { echo "$name: SKIP: unshare cannot make a private network namespace here"; exit 77; }
  # shellcheck disable=SC2086
  exec unshare $as_root -n sh "$0" "$1" --inside
fi
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null 2>&1 || fail "curl is not installed (tools/install-deps.sh installs it)"
app_v4=10.208.11.1 other_v4=10.208.11.2

# The other host: a network namespace held by a process that ends with
# this shell, however it ends.
ip link set lo up || fail "cannot bring up the private loopback"
# shellcheck disable=SC2016  # expanded by the holder's shell
unshare -n sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done' sh $$ </dev/null >/dev/null 2>&1 &
other=$!
trap 'st=$?; kill "$other" 2>/dev/null; (exit $st); cleanup' EXIT
other_up() { [ "$(readlink "/proc/$other/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
wait_for 10 other_up ||
  fail "the other host's network namespace did not come up"
on_other() { nsenter -t "$other" -n "$@"; }
ip link add vkr0 type veth peer name vkr1 netns "$other" &&
  ip addr add "$app_v4/24" dev vkr0 && ip link set vkr0 up &&
  on_other ip addr add "$other_v4/24" dev vkr1 && on_other ip link set vkr1 up && on_other ip link set lo up ||
  fail "cannot make the veth link to the other host"

VK208_SERVER_OPTIONS='listen-hostname=*'
export VK208_SERVER_OPTIONS
start_app "$scratch/app"
unset VK208_SERVER_OPTIONS
wait_for 10 on_other curl -s -o /dev/null --max-time 2 "http://$app_v4:$app_port/" ||
  fail "the app does not answer on $app_v4:$app_port from the other host"

printer_state() {  # location and state of vk208, the printers listed, as the owner reads them
  ipp "$app_uri" app_owner-printer.test | sed -n 's/^ *\(printer-location\|printer-state\) ([^)]*) = /\1=/p'
  timeout 30 curl -s --max-time 20 "http://localhost:$app_port/" | grep -o '/ipp/print/[a-z0-9]*\|href="/[a-z0-9]*"' | sort -u
}

# admin WHERE: the requests from the other host (remote) or the loopback
# (local) to this host's address there; prints each one's verdict: done or
# refused (with what the client got).
admin() {
  if [ "$1" = remote ]; then host=$app_v4 run=on_other; else host=localhost run=''; fi
  system=ipp://$host:$app_port/ipp/system printer=ipp://$host:$app_port/ipp/print/vk208
  tag=$1
  ipp_as=$run ipp "$system" app_owner-create-printer.test "name=${tag}made" device=socket://127.0.0.1:9 >"$scratch/out" 2>&1
  ipp "ipp://localhost:$app_port/ipp/print/${tag}made" app_owner-printer.test >/dev/null 2>&1 &&
    echo "Create-Printer: done" || echo "Create-Printer: refused ($(grep -m 1 -o 'status-code = [a-z-]*\|got [a-z-]*' "$scratch/out"))"
  ipp_as=$run ipp "$printer" app_owner-set-printer.test "location=${tag}-ipp" >"$scratch/out" 2>&1
  [ "$(ipp "$app_uri" app_owner-printer.test | attr printer-location)" = "${tag}-ipp" ] &&
    echo "Set-Printer-Attributes: done" || echo "Set-Printer-Attributes: refused ($(grep -m 1 -o 'status-code = [a-z-]*\|got [a-z-]*' "$scratch/out"))"
  ipp_as=$run ipp "$printer" app_owner-printer-op.test op=Pause-Printer >"$scratch/out" 2>&1
  case $(ipp "$app_uri" app_owner-printer.test | attr printer-state) in
    5 | stopped) echo "Pause-Printer: done"; ipp "$app_uri" app_owner-printer-op.test op=Resume-Printer >/dev/null ;;
    *) echo "Pause-Printer: refused ($(grep -m 1 -o 'status-code = [a-z-]*\|got [a-z-]*' "$scratch/out"))" ;;
  esac
  for page in /addprinter /config /security /logs /vk208/config /vk208/delete; do
    code=$($run curl -sS -g --max-time 30 -o /dev/null -w '%{http_code}' "http://$host:$app_port$page" 2>/dev/null)
    case $code in 200) echo "GET $page: done" ;; *) echo "GET $page: refused (HTTP $code)" ;; esac
  done
  token=$(curl -sS -g --max-time 30 "http://localhost:$app_port/vk208/config" 2>/dev/null |
    sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -n 1)
  [ -n "$token" ] || echo "POST /vk208/config: the owner's page has no form token"
  code=$($run curl -sS -g --max-time 30 -o /dev/null -w '%{http_code}' --data-urlencode "session=$token" \
    --data-urlencode "location=${tag}-web" "http://$host:$app_port/vk208/config" 2>/dev/null)
  [ "$(ipp "$app_uri" app_owner-printer.test | attr printer-location)" = "${tag}-web" ] &&
    echo "POST /vk208/config: done" || echo "POST /vk208/config: refused (HTTP $code)"
}

before=$(printer_state)
admin remote >"$scratch/remote"
after=$(printer_state)
while read -r line; do
  case $line in
    *": refused"*) say "from $other_v4: $line" ;;
    *) problem "from $other_v4: $line" ;;
  esac
done <"$scratch/remote"
[ "$before" = "$after" ] || problem "the printers changed after the other host's requests: $(echo "$before" | tr '\n' ' ') -> $(echo "$after" | tr '\n' ' ')"
admin local >"$scratch/local"
while read -r line; do
  case $line in
    *": done") say "on the loopback: $line" ;;
    *) problem "on the loopback: $line (the owner's request, which must be done)" ;;
  esac
done <"$scratch/local"

stop_app
[ -z "$problems" ] || fail "$problems"
say "ok"
