# Sourced (POSIX sh, as root): test hosts on a network of their own. Each
# host is a network namespace joined to the others by veth links, and a
# long-lived "boot" process in a private mount and UTS namespace of its own
# (built by sandbox.sh: a fresh root whose /var/tmp and /Users are tmpfs),
# where /run is a tmpfs too, /etc/hostname a private copy, and a D-Bus
# system bus and an Avahi daemon of the host's own run. Commands enter a
# host with nh_run, so nothing they do reaches this machine's network,
# name, /run, /var/tmp or daemons.
#
#   nh_init SCRATCH SOURCE_DIR           where the hosts keep their files; the tree
#                                        with tests/support/sandbox.sh
#   nh_link NS_A NS_B IFACE             two network namespaces (made here) and a
#                                        veth pair between them, IFACE on both ends
#   nh_addr NS IFACE V4/LEN V6/LEN      addresses; IPv6 without link-local
#                                        address and without duplicate detection
#   nh_host_start HOST NS NAME IFACE [SETUP]
#                                        starts host HOST (a shell word) in NS with
#                                        host name NAME, Avahi on IFACE only; SETUP
#                                        is shell run in the host before its daemons
#   nh_run HOST COMMAND...               runs COMMAND inside the host (as root)
#   nh_host_log HOST                     the host's daemon logs (for a failure report)
#   nh_cleanup                           stops every host and deletes the namespaces
#
# The caller stops the processes it started with nh_run itself, by pid,
# before nh_cleanup, and calls nh_cleanup from its exit trap.
nh_hosts='' nh_netns='' nh_scratch='' nh_sandbox=''

nh_say() { echo "netns-host: $*" >&2; }

# nh_available: empty when this machine can build hosts, else why not.
nh_available() {
  [ "$(id -u)" -eq 0 ] || { echo "network namespaces need root"; return; }
  for nh_program in ip unshare nsenter dbus-daemon avahi-daemon; do
    command -v "$nh_program" >/dev/null 2>&1 || { echo "$nh_program is not installed (tools/install-deps.sh)"; return; }
  done
  nh_probe=vk208probe$$
  if ! ip netns add "$nh_probe" 2>/dev/null; then echo "ip netns add is refused here"; return; fi
  if ! ip -n "$nh_probe" link add nhprobe0 type veth peer name nhprobe1 2>/dev/null; then
    ip netns del "$nh_probe" 2>/dev/null
    echo "veth links cannot be made here"
    return
  fi
  ip netns del "$nh_probe"
}

# nh_nss_mdns: the nss-mdns module's path when it is installed (libnss-mdns).
nh_nss_mdns() {
  for nh_lib in /lib/*/libnss_mdns_minimal.so.2 /usr/lib/*/libnss_mdns_minimal.so.2 /lib64/libnss_mdns_minimal.so.2; do
    [ -e "$nh_lib" ] && { echo "$nh_lib"; return; }
  done
}

nh_init() {
  nh_scratch=$1 nh_sandbox=$2/tests/support/sandbox.sh
  mkdir -p "$nh_scratch"
}

nh_link() {
  for nh_ns in "$1" "$2"; do
    ip netns add "$nh_ns" || return 1
    nh_netns="$nh_netns $nh_ns"
    ip -n "$nh_ns" link set lo up || return 1
  done
  # Made straight inside the namespaces: no end ever shows on this machine.
  ip link add "$3" netns "$1" type veth peer name "$3" netns "$2" || return 1
}

nh_addr() {
  # A link-local address would be one more address in the host's mDNS
  # records that clients may pick; without it the records carry exactly
  # the addresses a test names. These sysctls are the namespace's own.
  ip netns exec "$1" sysctl -q -w "net.ipv6.conf.$2.addr_gen_mode=1" "net.ipv6.conf.$2.accept_dad=0" >/dev/null || return 1
  ip -n "$1" addr add "$3" dev "$2" || return 1
  ip -n "$1" -6 addr add "$4" dev "$2" nodad || return 1
  ip -n "$1" link set "$2" up
}

nh_get() { eval "echo \"\${nh_${1}_$2:-}\""; }
nh_set() { eval "nh_${1}_$2=\$3"; }

nh_host_start() {
  nh_host=$1 nh_ns=$2 nh_name=$3 nh_if=$4 nh_setup=${5:-:}
  nh_dir=$nh_scratch/host-$nh_host
  mkdir -p "$nh_dir"
  echo "$nh_name" >"$nh_dir/hostname"
  printf '%s\n' "$nh_setup" >"$nh_dir/setup.sh"
  # Host names resolve from /etc/hosts and, for .local names, through the
  # host's own Avahi (as on a desktop with nss-mdns), never through DNS:
  # the namespace has no way out, and asks nothing of this machine's resolver.
  nh_hosts_line='hosts: files'
  [ -z "$(nh_nss_mdns)" ] || nh_hosts_line='hosts: files mdns_minimal [NOTFOUND=return]'
  { grep -v '^hosts:' /etc/nsswitch.conf; echo "$nh_hosts_line"; } >"$nh_dir/nsswitch.conf"
  cat >"$nh_dir/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  cat >"$nh_dir/avahi.conf" <<EOF
[server]
host-name=$nh_name
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$nh_if
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no
[reflector]
enable-reflector=no
EOF
  # The boot process: private /run (and the D-Bus socket in it), a
  # private host name and /etc/hostname, then the two daemons; TERM stops
  # them and ends it.
  cat >"$nh_dir/boot.sh" <<'EOF'
dir=$1 name=$2
set -u
cd /
echo $$ >"$dir/boot.pid.new" && mv "$dir/boot.pid.new" "$dir/boot.pid"
hostname "$name" || exit 1
mount -t tmpfs -o size=16m,mode=0755 tmpfs /run || exit 1
[ -L /var/run ] || mount -t tmpfs -o size=16m,mode=0755 tmpfs /var/run || exit 1
mount --bind "$dir/hostname" /etc/hostname || exit 1
mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf || exit 1
mkdir -p /run/dbus /run/avahi-daemon /run/lock || exit 1
. "$dir/setup.sh" || exit 1
dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile --nosyslog </dev/null >"$dir/dbus.log" 2>&1 &
dbus=$!
avahi=
trap 'kill -TERM $avahi $dbus 2>/dev/null; wait; exit 0' TERM INT HUP
n=0
until [ -S /run/dbus/system_bus_socket ]; do
  n=$((n + 1)); [ $n -lt 100 ] && kill -0 $dbus 2>/dev/null || { echo "no D-Bus socket" >&2; kill $dbus 2>/dev/null; exit 1; }
  sleep 0.1
done
avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title </dev/null >"$dir/avahi.log" 2>&1 &
avahi=$!
echo "$dbus $avahi" >"$dir/daemons"
while kill -0 $dbus 2>/dev/null && kill -0 $avahi 2>/dev/null; do sleep 0.2; done
echo "a daemon of the host ended" >&2
kill -TERM $avahi $dbus 2>/dev/null
wait
exit 1
EOF
  rm -f "$nh_dir/boot.pid" "$nh_dir/daemons"
  VK208_IN_SANDBOX='' ip netns exec "$nh_ns" unshare -u "$nh_sandbox" -- sh "$nh_dir/boot.sh" "$nh_dir" "$nh_name" \
    </dev/null >"$nh_dir/boot.log" 2>&1 &
  nh_set "$nh_host" wrapper $!
  nh_set "$nh_host" dir "$nh_dir"
  nh_set "$nh_host" ns "$nh_ns"
  nh_hosts="$nh_hosts $nh_host"
  nh_n=0
  until [ -s "$nh_dir/daemons" ] && grep -q 'Server startup complete' "$nh_dir/avahi.log" 2>/dev/null; do
    nh_n=$((nh_n + 1))
    if [ $nh_n -ge 200 ] || ! kill -0 "$(nh_get "$nh_host" wrapper)" 2>/dev/null; then
      nh_say "host $nh_host did not start"
      nh_host_log "$nh_host" >&2
      return 1
    fi
    sleep 0.1
  done
  nh_set "$nh_host" pid "$(cat "$nh_dir/boot.pid")"
}

nh_run() {
  nh_pid=$(nh_get "$1" pid)
  [ -n "$nh_pid" ] || { nh_say "no host $1"; return 125; }
  shift
  nsenter -t "$nh_pid" -n -m -u -r -w -- "$@"
}

nh_host_log() {
  nh_dir=$(nh_get "$1" dir)
  for nh_log in boot dbus avahi; do
    [ -s "$nh_dir/$nh_log.log" ] || continue
    echo "--- host $1: $nh_log.log"
    tail -n 20 "$nh_dir/$nh_log.log"
  done
}

nh_gone() { ! kill -0 "$1" 2>/dev/null; }
nh_host_stop() {
  nh_wrapper=$(nh_get "$1" wrapper)
  [ -n "$nh_wrapper" ] || return 0
  nh_pid=$(nh_get "$1" pid)
  nh_dir=$(nh_get "$1" dir)
  if [ -n "$nh_pid" ]; then kill -TERM "$nh_pid" 2>/dev/null; else kill -TERM "$nh_wrapper" 2>/dev/null; fi
  nh_n=0
  while kill -0 "$nh_wrapper" 2>/dev/null && [ $nh_n -lt 100 ]; do sleep 0.1; nh_n=$((nh_n + 1)); done
  if kill -0 "$nh_wrapper" 2>/dev/null; then
    for nh_daemon in $(cat "$nh_dir/daemons" 2>/dev/null) $nh_pid $nh_wrapper; do kill -KILL "$nh_daemon" 2>/dev/null; done
  fi
  wait "$nh_wrapper" 2>/dev/null
  nh_set "$1" wrapper ''
  nh_set "$1" pid ''
}

nh_cleanup() {
  for nh_host in $nh_hosts; do nh_host_stop "$nh_host"; done
  nh_hosts=''
  for nh_ns in $nh_netns; do
    # A process still inside keeps the namespace alive after its name goes.
    for nh_left in $(ip netns pids "$nh_ns" 2>/dev/null); do kill -KILL "$nh_left" 2>/dev/null; done
    ip netns del "$nh_ns" 2>/dev/null || nh_say "could not delete network namespace $nh_ns"
  done
  nh_netns=''
}
