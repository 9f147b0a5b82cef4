#!/bin/sh
# Installs what building, testing and running the driver need on Debian 12.
# Asks for root through sudo only when it is not already root, so it runs
# as written both in a root-only container and from a user's account.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: installing packages needs root, and sudo is not installed; run this as root" >&2
    exit 1
  fi
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
# Unattended upgrades may hold dpkg's lock for minutes on a fresh machine:
# wait for it rather than give up.
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }
apt_get update
apt_get install -y --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates python3 util-linux \
  clang libclang-rt-dev \
  libcups2-dev libcupsimage2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libpng-dev libtiff-dev libjpeg-dev \
  cups cups-client cups-daemon cups-filters cups-ppdc ghostscript poppler-utils \
  cups-ipp-utils \
  debhelper dpkg-dev fakeroot lintian procps \
  libpappl-dev libqpdf-dev
# The two-host network test (tests/app/app_network.sh) runs a D-Bus system
# bus and an Avahi daemon of its own inside each of its test hosts; this
# machine's own must not start. Debian's postinst of avahi-daemon starts the
# daemon (and reloads D-Bus) through invoke-rc.d, which asks policy-rc.d
# first: a policy that answers 101 ("action forbidden") keeps them stopped.
# It is made only when the machine has none, and removed again, so that an
# administrator's own policy stays as it was. libnss-mdns lets the test's
# client host resolve the printer host's .local name through its own Avahi,
# with an nsswitch.conf of that host's own; its postinst would add
# mdns4_minimal to this machine's /etc/nsswitch.conf, which this machine does
# not need, so the file is put back as it was.
# host_avahi: the avahi-daemons in this machine's own network namespace
# (the tests' daemons live in namespaces of their own and are not counted).
host_avahi() {
  for pid in $(pgrep -x avahi-daemon 2>/dev/null); do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$(readlink /proc/self/ns/net)" ] && echo "$pid"
  done
  true
}
avahi_before=$(host_avahi | tr "\n" " ")
policy=/usr/sbin/policy-rc.d
made_policy=
nsswitch_copy=$(mktemp)
cp -p /etc/nsswitch.conf "$nsswitch_copy"
put_back() {
  [ -z "$made_policy" ] || rm -f "$made_policy"
  made_policy=
  if [ -n "$nsswitch_copy" ]; then
    cmp -s "$nsswitch_copy" /etc/nsswitch.conf || cp -p "$nsswitch_copy" /etc/nsswitch.conf
    rm -f "$nsswitch_copy"
    nsswitch_copy=
  fi
}
trap put_back EXIT
if [ ! -e "$policy" ]; then
  made_policy=$policy
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 0755 "$policy"
fi
apt_get install -y --no-install-recommends iproute2 dbus-daemon avahi-daemon avahi-utils libnss-mdns curl
put_back
trap - EXIT
for pid in $(host_avahi); do
  case " $avahi_before " in
    *" $pid "*) ;;
    *) echo "install-deps.sh: installing avahi-daemon left one running on this machine (pid $pid)" >&2; exit 1 ;;
  esac
done
# The web interface test: Debian's chromium, driven by puppeteer-core from
# npm (a nodejs that brings its own npm needs no other).
apt_get install -y --no-install-recommends chromium nodejs
command -v npm >/dev/null 2>&1 || apt_get install -y --no-install-recommends npm
