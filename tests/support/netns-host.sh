# Sourced (POSIX sh, as root): test hosts on a network of their own.
#
# A host is a boot process in new network, UTS, PID and mount namespaces
# (the mount namespace built by sandbox.sh: a fresh root whose /var/tmp and
# /Users are tmpfs), where /run is a tmpfs too, /etc/hostname and
# /etc/nsswitch.conf are private copies, and a D-Bus system bus and an
# Avahi daemon of the host's own run. Hosts are joined by veth links. The
# namespaces have no names: they live as long as the host's processes, so
# whatever way a test ends -- even killed -- its hosts, links and mounts go
# with it (the unshare that starts a host dies with the shell that sourced
# this file, the host's first process with that unshare, and every process
# of a host with its PID namespace). Commands enter a host with
# nh_run and reach nothing of this machine's network, name, /run, /var/tmp
# or daemons.
#
#   nh_init SCRATCH SOURCE_DIR          where hosts keep their files; the tree
#                                        holding tools/sandbox.sh
#   nh_available                         prints why hosts cannot be built here
#                                        (nothing when they can)
#   nh_host_start HOST NAME IFACE [SHELL]
#                                        starts host HOST (a shell word) named NAME;
#                                        its Avahi uses IFACE only; SHELL runs in it
#                                        before its daemons start
#   nh_link HOST_A HOST_B IFACE          a veth link, IFACE on both ends
#   nh_addr HOST IFACE V4/LEN V6/LEN     addresses, and the link up; IPv6 gets no
#                                        link-local address and no duplicate detection
#   nh_host_up HOST                      starts the host's D-Bus and Avahi and waits
#                                        for Avahi to be ready
#   nh_run HOST COMMAND...               runs COMMAND inside the host, as root,
#                                        with this environment; absolute paths only
#                                        (a bound on COMMAND goes inside: nh_run H timeout ...)
#   nh_started HOST WRAPPER              the pid of what `nh_run HOST ... &` started
#                                        (WRAPPER=$!), once it runs; stop it by that pid
#   nh_host_log HOST                     the host's daemon logs (for a failure report)
#   nh_cleanup                           stops every host (and all left in it)
nh_hosts='' nh_scratch='' nh_sandbox=''

nh_say() { echo "netns-host: $*" >&2; }

# nh_nss_mdns: the nss-mdns module's path when it is installed (libnss-mdns).
nh_nss_mdns() {
  for nh_lib in /lib/*/libnss_mdns_minimal.so.2 /usr/lib/*/libnss_mdns_minimal.so.2 /lib64/libnss_mdns_minimal.so.2; do
    [ -e "$nh_lib" ] && { echo "$nh_lib"; return; }
  done
}

nh_available() {
  [ "$(id -u)" -eq 0 ] || { echo "network namespaces and veth links need root"; return; }
  for nh_program in ip unshare nsenter setpriv dbus-daemon avahi-daemon avahi-browse; do
    command -v "$nh_program" >/dev/null 2>&1 || { echo "$nh_program is not installed (tools/install-deps.sh)"; return; }
  done
  [ -n "$(nh_nss_mdns)" ] || { echo "libnss-mdns is not installed (tools/install-deps.sh)"; return; }
  unshare -n -u -p -f -m true 2>/dev/null || { echo "new network, UTS, PID and mount namespaces are refused here"; return; }
  unshare -n sh -c 'ip link add nhprobe0 type veth peer name nhprobe1' 2>/dev/null ||
    echo "veth links cannot be made here"
}

nh_init() {
  nh_scratch=$1 nh_sandbox=$2/tools/sandbox.sh
  mkdir -p "$nh_scratch"
}

nh_get() { eval "echo \"\${nh_${1}_$2:-}\""; }
nh_set() { eval "nh_${1}_$2=\$3"; }

nh_host_start() {
  nh_host=$1 nh_name=$2 nh_if=$3
  nh_dir=$nh_scratch/host-$nh_host
  mkdir -p "$nh_dir"
  echo "$nh_name" >"$nh_dir/hostname"
  printf '%s\n' "${4:-:}" >"$nh_dir/setup.sh"
  # Host names resolve from /etc/hosts and, for .local names, through the
  # host's own Avahi (as on a desktop with nss-mdns), never through DNS:
  # the host has no way out, and asks nothing of this machine's resolver.
  { grep -v '^hosts:' /etc/nsswitch.conf; echo 'hosts: files mdns_minimal [NOTFOUND=return]'; } >"$nh_dir/nsswitch.conf"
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
  # The boot process. Its pid as this machine sees it (read from the
  # machine's /proc, which the sandbox's root shows until the host's own
  # goes over it) is what nh_run enters. It waits for the link to be set up, then runs the daemons until
  # TERM.
  cat >"$nh_dir/boot.sh" <<'EOF'
dir=$1 name=$2
set -u
cd /
hostname "$name" || exit 1
mount -t tmpfs -o size=16m,mode=0755 tmpfs /run || exit 1
[ -L /var/run ] || mount -t tmpfs -o size=16m,mode=0755 tmpfs /var/run || exit 1
mount --bind "$dir/hostname" /etc/hostname || exit 1
mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf || exit 1
mkdir -p /run/dbus /run/avahi-daemon /run/lock || exit 1
read -r pid rest </proc/self/stat
# From here on the host sees its own processes only.
mount -t proc proc /proc || exit 1
echo "$pid" >"$dir/boot.pid.new" && mv "$dir/boot.pid.new" "$dir/boot.pid"
dbus= avahi=
trap 'kill -TERM $avahi $dbus 2>/dev/null; wait; exit 0' TERM INT HUP
n=0
until [ -e "$dir/go" ]; do
  n=$((n + 1)); [ $n -lt 600 ] || { echo "nobody set the host up" >&2; exit 1; }
  sleep 0.1
done
. "$dir/setup.sh" || exit 1
dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile --nosyslog </dev/null >"$dir/dbus.log" 2>&1 &
dbus=$!
n=0
until [ -S /run/dbus/system_bus_socket ]; do
  n=$((n + 1)); [ $n -lt 100 ] && kill -0 $dbus 2>/dev/null || { echo "no D-Bus socket" >&2; kill $dbus 2>/dev/null; exit 1; }
  sleep 0.1
done
avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits </dev/null >"$dir/avahi.log" 2>&1 &
avahi=$!
while kill -0 $dbus 2>/dev/null && kill -0 $avahi 2>/dev/null; do sleep 0.2; done
echo "a daemon of the host ended" >&2
kill -TERM $avahi $dbus 2>/dev/null
wait
exit 1
EOF
  rm -f "$nh_dir/boot.pid" "$nh_dir/go" "$nh_dir/dbus.log" "$nh_dir/avahi.log"
  # The unshare dies with this shell (pdeathsig), and the host with it.
  VK208_IN_SANDBOX='' setpriv --pdeathsig KILL unshare -n -u -p --fork --kill-child \
    "$nh_sandbox" -- sh "$nh_dir/boot.sh" "$nh_dir" "$nh_name" </dev/null >"$nh_dir/boot.log" 2>&1 &
  nh_set "$nh_host" wrapper $!
  nh_set "$nh_host" dir "$nh_dir"
  nh_hosts="$nh_hosts $nh_host"
  nh_n=0
  until [ -s "$nh_dir/boot.pid" ]; do
    nh_n=$((nh_n + 1))
    if [ $nh_n -ge 100 ] || ! kill -0 "$(nh_get "$nh_host" wrapper)" 2>/dev/null; then
      nh_say "host $nh_host did not start"
      nh_host_log "$nh_host" >&2
      return 1
    fi
    sleep 0.1
  done
  nh_set "$nh_host" pid "$(cat "$nh_dir/boot.pid")"
}

nh_link() {
  # Made straight inside the hosts: no end ever shows on this machine.
  ip link add "$3" netns "$(nh_get "$1" pid)" type veth peer name "$3" netns "$(nh_get "$2" pid)"
}

nh_addr() {
  nh_pid=$(nh_get "$1" pid)
  # A link-local address would be one more address in the host's mDNS
  # records for clients to pick; without one the records carry exactly the
  # addresses a test names. These sysctls are the network namespace's own.
  nsenter -t "$nh_pid" -n sysctl -q -w "net.ipv6.conf.$2.addr_gen_mode=1" "net.ipv6.conf.$2.accept_dad=0" >/dev/null &&
    nsenter -t "$nh_pid" -n ip link set lo up &&
    nsenter -t "$nh_pid" -n ip addr add "$3" dev "$2" &&
    nsenter -t "$nh_pid" -n ip -6 addr add "$4" dev "$2" nodad &&
    nsenter -t "$nh_pid" -n ip link set "$2" up
}

nh_host_up() {
  nh_dir=$(nh_get "$1" dir)
  touch "$nh_dir/go"
  nh_n=0
  until grep -q 'Server startup complete' "$nh_dir/avahi.log" 2>/dev/null; do
    nh_n=$((nh_n + 1))
    if [ $nh_n -ge 200 ] || ! kill -0 "$(nh_get "$1" wrapper)" 2>/dev/null; then
      nh_say "the D-Bus or Avahi daemon of host $1 did not start"
      nh_host_log "$1" >&2
      return 1
    fi
    sleep 0.1
  done
}

nh_run() {
  nh_pid=$(nh_get "$1" pid)
  [ -n "$nh_pid" ] || { nh_say "no host $1"; return 125; }
  shift
  nsenter -t "$nh_pid" -n -m -u -p -r -w -- "$@"
}

# The command is the first process under WRAPPER (a subshell, then
# nsenter, which forks into the PID namespace) that lives in the host's
# PID namespace.
nh_started() {
  nh_want=$(readlink "/proc/$(nh_get "$1" pid)/ns/pid")
  nh_wrapper=$2
  nh_n=0
  while :; do
    nh_queue=$nh_wrapper
    while [ -n "$nh_queue" ]; do
      nh_p=${nh_queue%% *}
      nh_rest=${nh_queue#"$nh_p"}
      if [ "$(readlink "/proc/$nh_p/ns/pid" 2>/dev/null)" = "$nh_want" ]; then
        echo "$nh_p"
        return 0
      fi
      # shellcheck disable=SC2086,SC2116  # a word list; echo joins it with single spaces
      nh_queue=$(echo $nh_rest $(pgrep -P "$nh_p" 2>/dev/null))
    done
    kill -0 "$nh_wrapper" 2>/dev/null || return 1
    nh_n=$((nh_n + 1))
    [ $nh_n -lt 100 ] || return 1
    sleep 0.1
  done
}

nh_host_log() {
  nh_dir=$(nh_get "$1" dir)
  for nh_log in boot dbus avahi; do
    [ -s "$nh_dir/$nh_log.log" ] || continue
    echo "--- host $1: $nh_log.log"
    tail -n 20 "$nh_dir/$nh_log.log"
  done
}

nh_host_stop() {
  nh_wrapper=$(nh_get "$1" wrapper)
  [ -n "$nh_wrapper" ] || return 0
  nh_pid=$(nh_get "$1" pid)
  if [ -n "$nh_pid" ]; then kill -TERM "$nh_pid" 2>/dev/null; else kill -TERM "$nh_wrapper" 2>/dev/null; fi
  nh_n=0
  while kill -0 "$nh_wrapper" 2>/dev/null && [ $nh_n -lt 100 ]; do
    sleep 0.1
    nh_n=$((nh_n + 1))
  done
  # unshare --kill-child takes the host's first process, and the PID
  # namespace everything else, with it.
  kill -KILL "$nh_wrapper" 2>/dev/null
  wait "$nh_wrapper" 2>/dev/null
  nh_set "$1" wrapper ''
  nh_set "$1" pid ''
}

nh_cleanup() {
  for nh_host in $nh_hosts; do nh_host_stop "$nh_host"; done
  nh_hosts=''
}
