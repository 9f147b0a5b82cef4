#!/bin/sh
# Builds the driver, its tests and benchmarks in every build type, warnings
# as errors: Release, MinSizeRel, Debug and None with Debian's package flags
# (dpkg-buildflags, as a package build uses them) with GCC, RelWithDebInfo
# with clang. Optimisation levels and _FORTIFY_SOURCE each make the compiler
# see different things, so a build type nobody tried is where a warning hides.
# Builds go to build-check-<name>/ (the check-<name> presets of
# CMakePresets.json), all at once; each one's output is kept in
# build-check-<name>/check.log. Exits non-zero if any build fails or prints a
# warning (linker warnings included, which -Werror does not turn into errors).
#
#   tools/check-builds.sh [name...]   (default: all; names as below)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cd "$top"

# Package builds add the preprocessor flags to the compiler flags, as
# debhelper does for CMake; the prefix map is taken from this directory.
debian_flags() {
  if ! command -v dpkg-buildflags >/dev/null 2>&1; then
    echo "check-builds.sh: dpkg-buildflags not found (Debian package dpkg-dev)" >&2
    return 1
  fi
  printf '%s %s' "$(dpkg-buildflags --get "$1")" "$(dpkg-buildflags --get CPPFLAGS)"
}

# check NAME [cmake arguments...]: configures and builds preset check-NAME.
check() {
  name=$1
  shift
  dir=$top/build-check-$name
  mkdir -p "$dir"
  log=$dir/check.log
  status=0
  {
    cmake --preset "check-$name" "$@" &&
      cmake --build --preset "check-$name" -j "$jobs"
  } >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$name: FAILED (status $status), see $log" >&2
    grep -E 'error|warning' "$log" | head -n 10 >&2 || true
    return 1
  fi
  if grep -qi 'warning' "$log"; then
    echo "$name: built with warnings, see $log" >&2
    grep -i 'warning' "$log" | head -n 10 >&2
    return 1
  fi
  echo "$name: ok"
}

run() {
  case $1 in
    release | minsizerel | debug | clang) check "$1" ;;
    debian)
      cflags=$(debian_flags CFLAGS) && cxxflags=$(debian_flags CXXFLAGS) || return 1
      check debian -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
      ;;
    *)
      echo "check-builds.sh: unknown build '$1' (release minsizerel debug debian clang)" >&2
      return 1
      ;;
  esac
}

names=${*:-release minsizerel debug debian clang}
start=$(date +%s)
pids=
for name in $names; do
  run "$name" &
  pids="$pids $!"
done
failed=0
for pid in $pids; do
  wait "$pid" || failed=1
done
echo "check-builds: $(($(date +%s) - start)) s"
if [ "$failed" -ne 0 ]; then
  echo "check-builds: some builds failed" >&2
  exit 1
fi
