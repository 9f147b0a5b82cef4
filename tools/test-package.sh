#!/bin/sh
# The Debian package as a user meets it: builds printer-driver-vk208 from the
# committed tree (git archive HEAD, so nothing uncommitted gets in), checks it
# with lintian, installs it with apt-get, prints a PDF through a private
# cupsd that runs the INSTALLED filter from /usr/lib/cups, decodes what the
# queue's file: device received, and purges the package, checking that none
# of its files is left.
#
#   sudo tools/test-package.sh
#
# The build runs with DEB_BUILD_OPTIONS=nocheck unless DEB_BUILD_OPTIONS is
# set: CI runs the test suite on its own (tools/run-tests.sh).
#
# The machine is left as it was: everything happens in one scratch directory
# removed on exit; the private cupsd listens on a free loopback port with its
# own configuration, spool, cache and logs (the system's cupsd, port 631 and
# /etc/cups are never touched) and runs inside the package's sandbox runner,
# so its filters do not see this machine's /var/tmp/vk208; the package is
# purged on every way out. An installed printer-driver-vk208 is left alone:
# the test refuses to run.
set -eu
cd "$(dirname "$0")/.."
source_dir=$(pwd)
. "$source_dir/tests/support/private-cupsd.sh"
package=printer-driver-vk208
queue=vk208pkg

say() { echo "test-package: $*"; }
die() { say "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "run as root: the package is installed with apt-get and cupsd runs its filters as lp"
for program in git dpkg-buildpackage lintian apt-get cupsd lpadmin lpinfo lp lpstat python3 timeout; do
  command -v "$program" >/dev/null 2>&1 || die "$program is not installed (tools/install-deps.sh installs it)"
done
case $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true) in
  "" | not-installed) ;;
  *) die "$package is already on this machine ($(dpkg-query -W -f='${db:Status-Status} ${Version}' "$package")); remove it first with: apt-get remove --purge $package" ;;
esac

start=$(date +%s)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vk208-package.XXXXXX")
installed=no
cupsd_pid=
sandbox_pid=

stop_cupsd() {
  [ -n "$sandbox_pid" ] || return 0
  [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null
  # Bounded: the sandbox's shell ends when cupsd does.
  i=0
  while kill -0 "$sandbox_pid" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$sandbox_pid" 2>/dev/null; then
    [ -n "$cupsd_pid" ] && kill -KILL "$cupsd_pid" 2>/dev/null
    kill -KILL "$sandbox_pid" 2>/dev/null
  fi
  wait "$sandbox_pid" 2>/dev/null || true
  sandbox_pid= cupsd_pid=
}

cleanup() {
  status=$?
  trap - EXIT INT TERM
  stop_cupsd
  if [ "$installed" = yes ]; then
    apt-get remove --purge -y -o DPkg::Lock::Timeout=300 "$package" >"$tmp/cleanup-remove.log" 2>&1 ||
      { cat "$tmp/cleanup-remove.log" >&2; say "could not purge $package; remove it by hand" >&2; }
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 1. Build from the committed tree. dpkg-buildpackage writes into the parent
# of the source tree: the scratch directory.
say "building $package from $(git -C "$source_dir" rev-parse --short HEAD)"
mkdir "$tmp/src"
git -C "$source_dir" archive HEAD | tar -x -C "$tmp/src"
(cd "$tmp/src" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck} dpkg-buildpackage -us -uc -b) >"$tmp/build.log" 2>&1 ||
  { tail -n 40 "$tmp/build.log" >&2; die "dpkg-buildpackage failed"; }
set -- "$tmp/${package}"_*.deb
[ -f "$1" ] || die "no $package .deb was built"
deb=$1

# 2. lintian on the .deb and the .changes: errors fail, the rest is shown.
lintian --fail-on error -I --pedantic "$tmp"/*.changes >"$tmp/lintian.log" 2>&1 ||
  { cat "$tmp/lintian.log" >&2; die "lintian reports errors"; }
sed -n '/^[EWIPX]: /p' "$tmp/lintian.log"

# 3. Install as a user would; the dependencies must already be here
# (tools/install-deps.sh), so that removing the package restores the machine.
extra=$(apt-get install -s "$deb" 2>/dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx "$package" || true)
[ -z "$extra" ] || die "installing would also bring in: $(echo "$extra" | tr '\n' ' ')(run tools/install-deps.sh first)"
installed=yes
apt-get install -y -o DPkg::Lock::Timeout=300 "$deb" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; die "apt-get install failed"; }
dpkg -L "$package" >"$tmp/files"
filter=/usr/lib/cups/filter/rastertovk208
[ "$(stat -c '%U:%G %a' "$filter")" = "root:root 755" ] || die "$filter is $(stat -c '%U:%G %a' "$filter"), not root:root 755"
replay_help=$(vk208-replay --help)
for default in "$filter" /usr/libexec/vk208/sandbox.sh; do
  case $replay_help in *"$default"*) [ -x "$default" ] || die "vk208-replay's default $default is missing" ;;
    *) die "vk208-replay does not default to $default" ;; esac
done
say "installed: $(grep -c . "$tmp/files") paths"

# 4. A private cupsd on a free loopback port, with the system's filters and
# data (so the installed filter and PPD are what it finds).
cups=$tmp/cups
chmod 0755 "$tmp"
mkdir -p "$cups/conf" "$cups/spool/tmp" "$cups/cache" "$cups/state" "$cups/log" "$cups/out"
chmod 0777 "$cups/log" "$cups/out"
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
accepting() {
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null
}
start_cupsd() {
  port=$(free_port)
  write_cupsd_conf "$cups" "$port" "$serverbin" "$datadir"
  /usr/libexec/vk208/sandbox.sh -- cupsd -f -c "$cups/conf/cupsd.conf" -s "$cups/conf/cups-files.conf" \
    </dev/null >>"$cups/log/cupsd.out" 2>&1 &
  sandbox_pid=$!
  i=0
  while [ $i -lt 300 ]; do
    kill -0 "$sandbox_pid" 2>/dev/null || { sandbox_pid=; return 1; }
    [ -n "$cupsd_pid" ] || cupsd_pid=$(pgrep -P "$sandbox_pid" -x cupsd || true)
    if [ -n "$cupsd_pid" ] && accepting "$port"; then return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  stop_cupsd
  return 1
}
# Another process may take the port between the probe and cupsd's bind.
attempt=0
until start_cupsd; do
  attempt=$((attempt + 1))
  [ $attempt -lt 3 ] || { cat "$cups/log/cupsd.out" >&2; tail -n 20 "$cups/log/error_log" >&2 2>/dev/null; die "cupsd did not start"; }
done
say "private cupsd (pid $cupsd_pid) on 127.0.0.1:$port"
client() { CUPS_SERVER=127.0.0.1:$port HOME=$tmp timeout 60 "$@"; }

# 5. The model is listed, a queue made from it prints the test page.
client lpinfo -m >"$tmp/models" || die "lpinfo -m failed"
model=$(awk '$1 ~ /(^|\/)vk208\.ppd$/ { print $1; exit }' "$tmp/models")
[ -n "$model" ] || { cat "$tmp/models" >&2; die "lpinfo -m does not list the VK208 PPD"; }
say "lpinfo -m lists $(grep -F "$model " "$tmp/models")"
device=$cups/out/device.prn
client lpadmin -p "$queue" -E -v "file://$device" -m "$model" 2>"$tmp/lpadmin.err" ||
  { cat "$tmp/lpadmin.err" >&2; die "lpadmin -m $model failed"; }
submitted=$(client lp -d "$queue" "$source_dir/tests/fixtures/docs/text-page.pdf") || die "lp failed"
job=${submitted#*"request id is $queue-"}
job=${job%% *}
case $job in '' | *[!0-9]*) die "no job id in: $submitted" ;; esac
i=0
until grep -q "\[Job $job\] Job completed\." "$cups/log/error_log" 2>/dev/null; do
  if grep -q "\[Job $job\] Job stopped\|\[Job $job\] Job aborted\|\[Job $job\] Job canceled" "$cups/log/error_log" 2>/dev/null ||
     [ $i -ge 1200 ]; then
    grep "\[Job $job\]" "$cups/log/error_log" | tail -n 40 >&2
    die "job $job did not complete"
  fi
  sleep 0.1
  i=$((i + 1))
done
stop_cupsd

# 6. The device received a well-formed printer stream of one page.
vk208-preview -q "$device" >"$tmp/preview" || { cat "$tmp/preview" >&2; die "vk208-preview rejects the printed stream"; }
head -n 1 "$tmp/preview" | grep -q ", 1 pages$" || { cat "$tmp/preview" >&2; die "the stream does not hold exactly one page"; }
say "printed: $(head -n 1 "$tmp/preview" | sed "s|^$device: ||")"

# 7. Purge, and nothing the package installed is left (directories shared
# with other packages stay).
apt-get remove --purge -y -o DPkg::Lock::Timeout=300 "$package" >"$tmp/remove.log" 2>&1 ||
  { cat "$tmp/remove.log" >&2; die "apt-get remove --purge failed"; }
installed=no
left=
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  # A directory, or the merged-/usr link in its place (/lib -> usr/lib),
  # is shared: only an empty one counts as left behind.
  if [ -d "$path" ]; then
    [ -n "$(ls -A "$path")" ] || left="$left $path"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left="$left $path"
  fi
done <"$tmp/files"
# What the Printer Application's tmpfiles rule and service make at run time
# belongs to the package too.
for path in /var/spool/vk208-printer-app /var/lib/vk208-printer-app; do
  [ ! -e "$path" ] || left="$left $path"
done
[ -z "$left" ] || die "left after purge:$left"
say "OK in $(($(date +%s) - start)) s"
