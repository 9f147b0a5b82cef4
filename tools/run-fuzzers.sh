#!/bin/sh
# Builds the libFuzzer targets with clang (address and undefined behaviour
# sanitizers, build-fuzz/) and runs each for a bounded time on its seed
# corpus, with the memory limits the filter must keep: 256 MiB resident,
# and no single allocation of 256 MiB or more by the project's own code.
#
#   tools/run-fuzzers.sh [target...]      (default: all three)
#
# FUZZ_SECONDS   seconds per target (default 60)
# FUZZ_OUT       where the grown corpora, logs and any crash inputs go
#                (default build-fuzz/fuzz-runs)
#
# Fails when a target reports a crash, leak, timeout or out-of-memory; the
# input is kept under $FUZZ_OUT/<target>/artifacts and named in the output.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${FUZZ_SECONDS:-60}
build=$top/build-fuzz
out=${FUZZ_OUT:-$build/fuzz-runs}

# The fuzz preset of CMakePresets.json: clang, build-fuzz/, the fuzz targets.
cd "$top"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# No single allocation of 256 MiB or more: the allocator refuses it as a small
# machine would. The project's own buffers come from operator new, which the
# sanitizer then reports as a crash; libcups, which sizes one buffer per page
# header from cupsBytesPerLine before the filter can refuse the header (up
# to 4 GiB, never touched), sees its calloc fail and ends the raster there.
# A small quarantine: freed blocks held back by the sanitizer would
# otherwise count against the resident limit as if still in use.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=255:quarantine_size_mb=16:malloc_context_size=20
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan.supp:print_suppressions=0

max_len() {
  case $1 in
    raster_job) echo 65536 ;;
    job_options) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

targets=${*:-raster_job job_options stream_decoder}
failed=
summary=
for target in $targets; do
  dir=$out/$target
  mkdir -p "$dir/corpus" "$dir/artifacts"
  status=0
  "$build/tests/fuzz/fuzz_$target" "$dir/corpus" "$top/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=256 -malloc_limit_mb=256 \
    -max_len="$(max_len "$target")" -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
    >"$dir/log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$dir/log" | tail -n 1)
  units=$(find "$dir/corpus" -type f | wc -l)
  line="$target: ${execs:-?} executions in ${seconds} s, corpus $units inputs, peak RSS ${rss:-?} MB"
  if [ "$status" -ne 0 ]; then
    line="$line: FAILED (status $status)"
    failed="$failed $target"
    grep -E '^(==[0-9]+==|SUMMARY|==fuzz==|.*runtime error)' "$dir/log" | head -n 5 >&2 || true
    ls "$dir/artifacts" >&2 || true
  fi
  echo "$line"
  summary="$summary$line
"
done
printf '%s' "$summary" >"$out/summary"
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (inputs under $out/<target>/artifacts)" >&2
  exit 1
fi
