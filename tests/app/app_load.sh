#!/bin/sh
# The Printer Application under load: two printers of one app printing at
# the same time, with different settings, each stream equal to the stream of
# the same job printed alone (no state of one job reaches the other); then
# 200 one-page jobs in a row, all completed, with the app's resident memory
# flat between job 20 and job 200.
#
#   app_load.sh BUILD_DIR
name=app_load
. "$(dirname "$0")/lib.sh"
docs=$source_dir/tests/fixtures/docs
d=$scratch/docs
mkdir -p "$d"
max_growth_kib=10240

start_app "$scratch/app"
add_printer second
second_uri=ipp://localhost:$app_port/ipp/print/second
second_answers() { ipp "$second_uri" raster-caps.test >/dev/null; }
wait_for 30 second_answers || fail "the second printer does not answer at $second_uri"
say "second printer at $second_uri"

# Long enough (about 2 s each) to be seen printing at the same time.
pwg_pages "$d/numbers.pwg" 40
set --
i=0
while [ $i -lt 10 ]; do
  set -- "$@" "$docs/photo-page.pdf" "$docs/text-page.pdf" "$docs/photo-page.pdf"
  i=$((i + 1))
done
pwg "$d/photos.pwg" letter "$@"
pwg "$d/one.pwg" letter "$docs/text-page.pdf"

# print_alone URI DOC QUALITY: prints and waits for completion.
print_alone() {
  job=$(submit "$1" "$2" image/pwg-raster "quality=$3") || exit 1
  attrs=$(wait_job "$1" "$job" 300) || exit 1
  [ "$(state_number "$(echo "$attrs" | attr job-state)")" = 9 ] || { echo "$attrs" >&2; fail "job $job at $1 did not complete"; }
}

# Alone: the numbers in high quality on vk208, the photos in draft on the second printer.
print_alone "$app_uri" "$d/numbers.pwg" 5
cp "$app_dir/vk208.prn" "$d/numbers-alone.prn"
print_alone "$second_uri" "$d/photos.pwg" 3
cp "$app_dir/second.prn" "$d/photos-alone.prn"
for s in numbers photos; do
  pages_of "$d/$s-alone.prn" >/dev/null || fail "the $s job printed alone left a stream vk208-preview rejects"
done

# Together. A PWG raster job prints while its request is being sent, so the
# two requests go at once and the jobs are watched while they run.
start=$(date +%s)
submit "$app_uri" "$d/numbers.pwg" image/pwg-raster quality=5 >"$d/job1" &
sender1=$!
submit "$second_uri" "$d/photos.pwg" image/pwg-raster quality=3 >"$d/job2" &
sender2=$!
processing() { ipp "$1" get-jobs.test which=not-completed | grep -q 'job-state (enum) = processing'; }
both_processing() { processing "$app_uri" && processing "$second_uri"; }
overlap=no
wait_for 60 both_processing && overlap=yes
wait "$sender1" || fail "Print-Job to vk208 failed"
wait "$sender2" || fail "Print-Job to the second printer failed"
job1=$(cat "$d/job1") job2=$(cat "$d/job2")
attrs1=$(wait_job "$app_uri" "$job1" 300) || exit 1
attrs2=$(wait_job "$second_uri" "$job2" 300) || exit 1
say "both jobs ended in $(($(date +%s) - start)) s (seen printing at the same time: $overlap)"
[ "$overlap" = yes ] || fail "the two printers' jobs were never printing at the same time"
[ "$(state_number "$(echo "$attrs1" | attr job-state)")" = 9 ] || { echo "$attrs1" >&2; fail "the numbers job did not complete"; }
[ "$(state_number "$(echo "$attrs2" | attr job-state)")" = 9 ] || { echo "$attrs2" >&2; fail "the photos job did not complete"; }
cmp -s "$app_dir/vk208.prn" "$d/numbers-alone.prn" || fail "vk208's stream printed alongside the other printer differs from the same job printed alone"
cmp -s "$app_dir/second.prn" "$d/photos-alone.prn" || fail "the second printer's stream printed alongside vk208 differs from the same job printed alone"
say "both streams equal the streams of the same jobs printed alone"

# 200 one-page jobs in a row.
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$app_pid/status"; }
start=$(date +%s)
rss20='' i=1
while [ $i -le 200 ]; do
  job=$(submit "$app_uri" "$d/one.pwg" image/pwg-raster) || exit 1
  attrs=$(wait_job "$app_uri" "$job" 120) || exit 1
  [ "$(state_number "$(echo "$attrs" | attr job-state)")" = 9 ] || { echo "$attrs" >&2; fail "job $i of 200 (id $job) did not complete"; }
  [ $i -eq 20 ] && rss20=$(rss_kib)
  i=$((i + 1))
done
rss200=$(rss_kib)
seconds=$(($(date +%s) - start))
pages=$(pages_of "$app_dir/vk208.prn") || fail "the last of the 200 jobs left a stream vk208-preview rejects"
[ "$pages" = 1 ] || fail "the last of the 200 jobs printed $pages pages"
{ [ -n "$rss20" ] && [ -n "$rss200" ]; } || fail "no VmRSS in /proc/$app_pid/status"
growth=$((rss200 - rss20))
say "200 jobs in $seconds s; resident memory after job 20: $rss20 KiB, after job 200: $rss200 KiB (growth $growth KiB, bound $max_growth_kib KiB)"
# AddressSanitizer keeps freed memory in quarantine (256 MiB) and its own
# records grow with every allocation, so there resident memory says nothing
# about the app: the bound is held in the normal build.
if [ -n "${VK208_SANITIZED:-}" ]; then
  say "sanitizer build: the memory bound is not checked"
else
  [ "$growth" -lt "$max_growth_kib" ] || fail "the app's resident memory grew by $growth KiB from job 20 to job 200"
fi
