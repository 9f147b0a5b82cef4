#!/bin/sh
# Builds the filter and the benchmarks, then runs the whole-filter benchmark:
# the standard inputs against the read floor, every halftoning method.
#
#   bench/run.sh [vk208-bench options]      e.g. --runs 9 --cpu 3 --write-cost --pipe
#   bench/run.sh --micro [Google Benchmark options]
#
# The build goes to build-bench/ beside this directory, the inputs to
# build-bench/bench/inputs (made once, kept for later runs).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK208_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target rastertovk208 vk208-floor vk208-bench vk208-free-writes
if [ "${1:-}" = "--micro" ]; then
  shift
  cmake --build "$build" --target vk208-microbench
  exec "$build/bench/vk208-microbench" "$@"
fi
exec "$build/bench/vk208-bench" --work "$build/bench/inputs" "$@"
