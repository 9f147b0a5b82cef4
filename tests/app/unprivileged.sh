#!/bin/sh
# Runs one of the app's test scripts as an ordinary user, as a package
# build runs the suite: directly when not root; as root (CI), as nobody
# with no groups, its HOME, TMPDIR and scratch directories in a directory
# of nobody's own, removed afterwards. When nobody cannot reach the source
# or build tree (a directory above it closed to other users), both are
# copied there first.
#
#   unprivileged.sh SCRIPT BUILD_DIR
set -u
script=${1:?usage: $0 SCRIPT BUILD_DIR}
build=$(cd "${2:?usage: $0 SCRIPT BUILD_DIR}" && pwd)
name=$(basename "$script" .sh)_unprivileged
if [ "$(id -u)" != 0 ]; then exec sh "$script" "$build"; fi

command -v setpriv >/dev/null 2>&1 || { echo "$name: SKIP: setpriv is not installed"; exit 77; }
{ getent passwd nobody && getent group nogroup; } >/dev/null ||
  { echo "$name: SKIP: this machine has no user nobody or group nogroup"; exit 77; }
as_nobody() { setpriv --reuid nobody --regid nogroup --clear-groups "$@"; }

source_dir=$(cd "$(dirname "$script")/../.." && pwd)
script=$source_dir/tests/app/$(basename "$script")
home=$(mktemp -d "${TMPDIR:-/tmp}/vk208-unprivileged.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
trap 'exit 130' INT TERM
chmod 0755 "$home"
mkdir "$home/home" "$home/tmp" "$home/scratch"
if ! as_nobody sh -c 'test -r "$1" && test -x "$2" && test -r "$3"' sh "$script" "$build/app/vk208-printer-app" \
  "$source_dir/ppd/vk208.ppd" 2>/dev/null; then
  echo "$name: nobody cannot reach $source_dir or $build: testing copies of them"
  mkdir "$home/source"
  (cd "$source_dir" && tar cf - --exclude=./.git --exclude='./build*' .) | (cd "$home/source" && tar xf -) || exit 1
  mkdir "$home/build"
  (cd "$build" && tar cf - --exclude='./app-test.*' .) | (cd "$home/build" && tar xf -) || exit 1
  script=$home/source/tests/app/$(basename "$script")
  build=$home/build
fi
chown -R nobody:nogroup "$home/home" "$home/tmp" "$home/scratch"
echo "$name: running $(basename "$script") as nobody"
as_nobody env HOME="$home/home" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/tmp" VK208_SCRATCH_DIR="$home/scratch" \
  sh "$script" "$build"
