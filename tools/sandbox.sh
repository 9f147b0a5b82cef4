#!/bin/sh
# Runs a command in a private mount namespace whose /var/tmp and
# /Users/Shared are fresh tmpfs mounts, so a test can switch diagnostics on
# (or fill the disk, or plant links) without touching the machine's own
# /var/tmp/vk208 or /Users/Shared/DEBUG_TIME; and in a UTS namespace of its
# own with a private copy of /etc/hostname and no way to the machine's
# D-Bus system bus, so that nothing it runs (a print server once renamed
# this machine, Avahi's host included) can rename the machine.
#
#   sandbox.sh [--size SIZE] [--setup SHELL] [--export DIR] [--keep-host-name] -- COMMAND [ARGS...]
#   sandbox.sh --host-only -- COMMAND [ARGS...]
#
# --size    size of the /var/tmp tmpfs (default 64m); tiny sizes make a full disk
# --setup   shell run inside the sandbox before COMMAND (mkdir the switches...)
# --export  after COMMAND, copy /var/tmp/vk208 and /Users/Shared into DIR
# --keep-host-name  share the caller's UTS namespace, /etc/hostname and
#           /run/dbus: for a caller that made them private itself and looks
#           at them afterwards
# --host-only  only the UTS namespace, the private /etc/hostname and no
#           D-Bus; the machine's files, /var/tmp included, stay in view (but
#           for /mnt, where the copy of /etc/hostname lives), and
#           COMMAND replaces the runner (same process, so a caller can stop it
#           by the pid it started): for a server a developer runs by hand
# COMMAND's standard streams are the caller's; its exit status is returned.
set -u

if [ -z "${VK208_IN_SANDBOX:-}" ]; then
  export VK208_IN_SANDBOX=1
  uts=-u
  for arg; do
    case $arg in --keep-host-name) uts= ;; --) break ;; esac
  done
  if unshare -m $uts true 2>/dev/null; then
    exec unshare -m $uts --propagation private "$0" "$@"
  fi
  exec unshare -U -r -m $uts --propagation private "$0" "$@"
fi

size=64m
setup=:
export_dir=
keep_host_name=
host_only=
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --setup) setup=$2; shift 2 ;;
    --export) export_dir=$2; shift 2 ;;
    --keep-host-name) keep_host_name=1; shift ;;
    --host-only) host_only=1; shift ;;
    --) shift; break ;;
    *) echo "sandbox.sh: unknown option $1" >&2; exit 125 ;;
  esac
done

# The new root is built on a tmpfs over an empty-by-convention directory of
# the host, hidden by the mount: nothing of it reaches the host.
base=
for candidate in /mnt /media /srv /opt; do
  if [ -d "$candidate" ] && [ ! -L "$candidate" ]; then base=$candidate; break; fi
done
[ -n "$base" ] || { echo "sandbox.sh: no directory to build the sandbox on" >&2; exit 125; }
mount -t tmpfs -o size=1m tmpfs "$base" || exit 125

# What renaming the host writes lands in a copy, and D-Bus (Avahi's and
# systemd's host names) is out of reach. $1 is the root the command sees.
private_host_name() {
  if [ -f /etc/hostname ]; then
    cp /etc/hostname "$base/hostname" && mount --bind "$base/hostname" "$1/etc/hostname" || exit 125
  fi
  if [ -d "$1/run/dbus" ]; then mount -t tmpfs -o size=64k tmpfs "$1/run/dbus" || exit 125; fi
}

if [ -n "$host_only" ]; then
  private_host_name ""
  exec "$@"
fi

root=$base/root
mkdir "$root" || exit 125
for entry in /*; do
  name=${entry#/}
  [ "/$name" = "$base" ] && continue
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name" && mount --rbind "$entry" "$root/$name" || exit 125
  fi
done
mount -t tmpfs -o "size=$size" tmpfs "$root/var/tmp" || exit 125
[ -n "$keep_host_name" ] || private_host_name "$root"
mkdir -p "$root/Users" || exit 125
mount -t tmpfs -o size=16m tmpfs "$root/Users" || exit 125
mkdir -p "$root/Users/Shared"
chmod 1777 "$root/var/tmp" "$root/Users/Shared"

here=$(pwd)
chroot "$root" /bin/sh -c 'cd "$1" 2>/dev/null || cd /; eval "$2"' sh "$here" "$setup" </dev/null || exit 125
chroot "$root" /bin/sh -c 'cd "$1" 2>/dev/null || cd /; shift; exec "$@"' sh "$here" "$@"
status=$?
if [ -n "$export_dir" ]; then
  chroot "$root" /bin/sh -c 'mkdir -p "$1"; [ -e /var/tmp/vk208 ] && cp -a /var/tmp/vk208 "$1/"; cp -a /Users/Shared "$1/"; true' sh "$export_dir" </dev/null
fi
exit $status
