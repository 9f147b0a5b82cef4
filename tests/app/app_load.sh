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

pwg_pages "$d/numbers.pwg" 6
pwg "$d/photos.pwg" letter "$docs/photo-page.pdf" "$docs/photo-page.pdf" "$docs/photo-page.pdf" "$docs/text-page.pdf"
pwg "$d/one.pwg" letter "$docs/text-page.pdf"

# print_done URI DOC QUALITY STREAM: prints and waits; the stream is copied to $d/STREAM.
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

# Together.
start=$(date +%s)
job1=$(submit "$app_uri" "$d/numbers.pwg" image/pwg-raster quality=5) || exit 1
job2=$(submit "$second_uri" "$d/photos.pwg" image/pwg-raster quality=3) || exit 1
both_processing() {
  s1=$(state_number "$(job_state "$app_uri" "$job1")")
  s2=$(state_number "$(job_state "$second_uri" "$job2")")
  [ "$s1" = 5 ] && [ "$s2" = 5 ]
}
overlap=no
wait_for 60 both_processing && overlap=yes
attrs1=$(wait_job "$app_uri" "$job1" 300) || exit 1
attrs2=$(wait_job "$second_uri" "$job2" 300) || exit 1
say "both jobs ended in $(($(date +%s) - start)) s (seen processing at the same time: $overlap)"
[ "$overlap" = yes ] || fail "the two printers' jobs were never processing at the same time"
[ "$(state_number "$(echo "$attrs1" | attr job-state)")" = 9 ] || { echo "$attrs1" >&2; fail "the numbers job did not complete"; }
[ "$(state_number "$(echo "$attrs2" | attr job-state)")" = 9 ] || { echo "$attrs2" >&2; fail "the photos job did not complete"; }
cmp -s "$app_dir/vk208.prn" "$d/numbers-alone.prn" || fail "vk208's stream printed alongside the other printer differs from the same job printed alone"
cmp -s "$app_dir/second.prn" "$d/photos-alone.prn" || fail "the second printer's stream printed alongside vk208 differs from the same job printed alone"
say "both streams equal the streams of the same jobs printed alone"

# 200 one-page jobs in a row.
rss_kib() { sed -n 's/^VmRSS: *\([0-9]*\) kB$/\1/p' "/proc/$app_pid/status"; }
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
growth=$((rss200 - rss20))
say "200 jobs in $seconds s; resident memory after job 20: $rss20 KiB, after job 200: $rss200 KiB (growth $growth KiB, bound $max_growth_kib KiB)"
[ "$growth" -lt "$max_growth_kib" ] || fail "the app's resident memory grew by $growth KiB from job 20 to job 200"
