#!/bin/sh
# Installs the driver into scratch trees the way `cmake --install` does and
# checks what a CUPS administrator relies on: the PPD passes cupstestppd with
# the installed filter in place (cupstestppd also fails a filter that others
# may write), the filter is mode 0755 and, when installed by root, owned by
# root, the PPD lands under share/ppd, the tools, the replay tool's sandbox
# runner and the man pages are installed (the replay tool defaulting to the
# installed filter, not the build's), and the uninstall script removes
# exactly what was installed.
#
#   cups_install.sh BUILD_DIR PPD_SOURCE FILTER_DIR PPD_DIR
#
# FILTER_DIR and PPD_DIR are the install destinations relative to the prefix.
# The build's own install_manifest.txt is left alone: the install script of
# the driver component (cmake/install.cmake) is run directly, with a manifest
# of its own (CMake itself notes the files in the build's
# install_manifest_driver.txt, as `cmake --install --component driver`
# does). The app component stays out: its destinations under /etc and
# /lib/systemd are absolute and would reach this machine.
set -u
build=$1 ppd_source=$2 filter_dir=$3 ppd_dir=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

command -v cupstestppd >/dev/null 2>&1 || { echo "SKIP: cupstestppd is not installed (Debian package cups-client)"; exit 77; }
command -v cups-config >/dev/null 2>&1 || { echo "SKIP: cups-config is not installed (Debian package libcups2-dev)"; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vk208-install.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# install PREFIX MANIFEST: the driver's install rules into PREFIX.
install_into() {
  cat >"$tmp/install.cmake" <<EOF
set(CMAKE_INSTALL_PREFIX "$1")
set(CMAKE_INSTALL_COMPONENT driver)
include("$build/cmake_install.cmake")
string(REPLACE ";" "\n" vk208_manifest "\${CMAKE_INSTALL_MANIFEST_FILES}")
file(WRITE "$2" "\${vk208_manifest}\n")
EOF
  cmake -P "$tmp/install.cmake" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; return 1; }
}

mode_of() { stat -c %a "$1"; }
owner_of() { stat -c %u "$1"; }

# 1. A scratch prefix.
prefix=$tmp/prefix
install_into "$prefix" "$tmp/manifest.txt" || { fail "install into $prefix"; exit 1; }
filter=$prefix/$filter_dir/rastertovk208
ppd=$prefix/$ppd_dir/vk208.ppd
preview=$prefix/bin/vk208-preview
replay=$prefix/bin/vk208-replay
helper=$prefix/libexec/vk208/sandbox.sh
manpages="$prefix/share/man/man8/rastertovk208.8 $prefix/share/man/man1/vk208-preview.1 $prefix/share/man/man1/vk208-replay.1"
installed="$filter $ppd $preview $replay $helper $manpages"
for f in $installed; do
  [ -f "$f" ] || fail "missing after install: $f"
done
[ -f "$filter" ] && [ "$(mode_of "$filter")" = 755 ] || fail "filter mode is $(mode_of "$filter" 2>/dev/null), not 755"
[ -f "$ppd" ] && [ "$(mode_of "$ppd")" = 644 ] || fail "PPD mode is $(mode_of "$ppd" 2>/dev/null), not 644"
if [ "$(id -u)" = 0 ]; then
  [ "$(owner_of "$filter")" = 0 ] || fail "filter owned by uid $(owner_of "$filter"), not root"
fi
cmp -s "$ppd" "$ppd_source" || fail "installed PPD differs from $ppd_source"
[ -x "$helper" ] || fail "sandbox runner not executable: $helper"
# The installed replay tool runs the installed filter, not this build's.
case $("$replay" --help) in
  *"$build"*) fail "installed vk208-replay still defaults to the build tree $build" ;;
esac
case $ppd_dir in
  share/ppd/*) ;;
  *) fail "PPD directory $ppd_dir is not under share/ppd, where cups-driverd looks" ;;
esac

# 2. The tree CUPS itself would see: the server bin below a root directory,
# so that cupstestppd -R finds (and checks the permissions of) the filter.
serverbin=$(cups-config --serverbin)
case $serverbin in
  /usr/*) ;;
  *) echo "SKIP: the CUPS server bin $serverbin lies outside /usr"; exit 77 ;;
esac
root=$tmp/root
install_into "$root/usr" "$tmp/root-manifest.txt" || { fail "install into $root/usr"; exit 1; }
[ -x "$root$serverbin/filter/rastertovk208" ] || fail "filter not at $root$serverbin/filter, where CUPS looks"
# cupstestppd fails a filter that root does not own: installed by another
# user, only the PPD itself can be checked.
if [ "$(id -u)" = 0 ]; then filter_checks=; else filter_checks="-I filters"; fi
# shellcheck disable=SC2086
if ! cupstestppd $filter_checks -R "$root" "$root/usr/$ppd_dir/vk208.ppd" >"$tmp/cupstestppd.txt" 2>&1; then
  cat "$tmp/cupstestppd.txt"
  fail "cupstestppd failed"
fi
if grep -q FAIL "$tmp/cupstestppd.txt"; then
  cat "$tmp/cupstestppd.txt"
  fail "cupstestppd reports FAIL"
fi
# Without the filter in place cupstestppd must notice: the check above is real.
if [ -z "$filter_checks" ]; then
  mv "$root$serverbin/filter/rastertovk208" "$tmp/filter.away"
  if cupstestppd -R "$root" "$root/usr/$ppd_dir/vk208.ppd" >/dev/null 2>&1; then
    fail "cupstestppd passes without the filter, so the PPD does not name it"
  fi
  mv "$tmp/filter.away" "$root$serverbin/filter/rastertovk208"
fi

# 3. Uninstall removes exactly the listed files and the emptied PPD directory.
touch "$prefix/$filter_dir/other-filter"
cmake -DVK208_MANIFEST="$tmp/manifest.txt" -P "$source_dir/cmake/uninstall.cmake" >"$tmp/uninstall.log" 2>&1 ||
  { cat "$tmp/uninstall.log"; fail "uninstall script failed"; }
for f in $installed; do
  [ ! -e "$f" ] || fail "still there after uninstall: $f"
done
[ ! -e "$prefix/$ppd_dir" ] || fail "empty PPD directory left behind"
[ ! -e "$prefix/libexec/vk208" ] || fail "empty sandbox runner directory left behind"
[ -e "$prefix/$filter_dir/other-filter" ] || fail "uninstall removed a file it did not install"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install, cupstestppd and uninstall: OK"
