#!/bin/sh
# Jobs as users of the Printer Application expect them: a document that
# cannot be read ends aborted with a reason and the server goes on serving
# (a good job prints after each); the pages printed are reported in
# job-impressions-completed; Cancel-Job during a long job stops it at a page
# boundary, leaving a stream that ends with a page feed.
#
#   app_jobs.sh BUILD_DIR
name=app_jobs
. "$(dirname "$0")/lib.sh"
docs=$source_dir/tests/fixtures/docs
d=$scratch/docs
mkdir -p "$d"

start_app "$scratch/app"
prn=$app_dir/vk208.prn

# The documents: a good page, and bad ones made from good ones.
pwg "$d/good.pwg" letter "$docs/text-page.pdf"
pwg_pages "$d/three.pwg" 3
pwg_pages "$d/sixty.pwg" 60
jpeg "$d/good.jpg" jpeggray "$docs/photo-page.pdf"
{ printf 'RaS2'; head -c 1796 /dev/zero | tr '\0' '\377'; head -c 20000 "$d/good.pwg"; } >"$d/bad-header.pwg"
head -c $(($(wc -c <"$d/good.pwg") / 2)) "$d/good.pwg" >"$d/truncated.pwg"
head -c $(($(wc -c <"$d/good.jpg") / 2)) "$d/good.jpg" >"$d/truncated.jpg"
{ printf '%%PDF-1.7\n'; yes 'this is no PDF object at all' | head -n 200; } >"$d/garbage.pdf"

# check_good: a one-page job after a bad one still prints.
check_good() {
  job=$(submit "$app_uri" "$d/good.pwg" image/pwg-raster) || exit 1
  attrs=$(wait_job "$app_uri" "$job" 120) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  [ "$state" = 9 ] || { job_attrs "$app_uri" "$job" >&2; fail "the good job after $1 ended in state $state, not completed (9)"; }
  pages=$(pages_of "$prn") || fail "the good job after $1 left a stream vk208-preview rejects"
  [ "$pages" = 1 ] || fail "the good job after $1 printed $pages pages, not 1"
}

# Each bad document: aborted (8) with a reason, then a good job prints.
# "length" sends the document with a Content-Length rather than chunked: a
# PWG raster is read as it arrives, and after a chunked body that ends
# inside a page PAPPL's reader waits for more until the client gives up
# (the chunked case is checked below).
while read -r doc format body; do
  ipp_options=''
  [ "$body" != length ] || ipp_options=-L
  job=$(submit "$app_uri" "$d/$doc" "$format") || exit 1
  ipp_options=''
  attrs=$(wait_job "$app_uri" "$job" 120) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  reasons=$(echo "$attrs" | attr job-state-reasons)
  message=$(echo "$attrs" | attr job-state-message)
  say "$doc ($format): state $state, reasons '$reasons', message '$message'"
  [ "$state" = 8 ] || { echo "$attrs" >&2; fail "$doc ended in state $state, not aborted (8)"; }
  case $reasons in
    "" | none | job-completed-successfully) [ -n "$message" ] || { echo "$attrs" >&2; fail "$doc was aborted with no reason"; } ;;
  esac
  check_good "$doc"
done <<EOF
bad-header.pwg image/pwg-raster
truncated.pwg image/pwg-raster length
truncated.jpg image/jpeg
garbage.pdf application/pdf
EOF

# The cut PWG raster sent chunked: no answer comes while PAPPL waits for the
# rest, so the client gives up after a few seconds; the job must still end
# aborted, not completed with half a page.
ipp_timeout=5
ipp "$app_uri" print-job.test "doc=$d/truncated.pwg" format=image/pwg-raster >/dev/null 2>&1 || true
ipp_timeout=''
newest_job_ended() {
  job=$(ipp "$app_uri" get-jobs.test which=all | sed -n 's/^ *job-id (integer) = //p' | sort -n | tail -n 1)
  [ -n "$job" ] && job_ended "$app_uri" "$job"
}
wait_for 60 newest_job_ended || fail "the chunked cut PWG raster's job did not end within 60 s"
attrs=$(job_attrs "$app_uri" "$job")
state=$(state_number "$(echo "$attrs" | attr job-state)")
say "truncated.pwg sent chunked: job $job state $state, message '$(echo "$attrs" | attr job-state-message)'"
[ "$state" = 8 ] || { echo "$attrs" >&2; fail "the chunked cut PWG raster ended in state $state, not aborted (8)"; }
check_good "the chunked cut PWG raster"

# A 3-page job reports its 3 pages.
job=$(submit "$app_uri" "$d/three.pwg" image/pwg-raster) || exit 1
attrs=$(wait_job "$app_uri" "$job" 180) || exit 1
state=$(state_number "$(echo "$attrs" | attr job-state)")
impressions=$(echo "$attrs" | attr job-impressions-completed)
[ "$state" = 9 ] || { echo "$attrs" >&2; fail "the 3-page job ended in state $state, not completed (9)"; }
[ "$impressions" = 3 ] || { echo "$attrs" >&2; fail "the 3-page job reports job-impressions-completed $impressions, not 3"; }
pages=$(pages_of "$prn") || fail "the 3-page job's stream is rejected by vk208-preview"
[ "$pages" = 3 ] || fail "the 3-page job printed $pages pages"
say "3-page job: job-impressions-completed $impressions, $pages pages in the stream"

# Cancel-Job once the first page of 60 is out: the job ends canceled (7) at
# a page boundary. A PWG raster job prints while its request is being sent,
# so the request goes in the background and the job is found by Get-Jobs.
submit "$app_uri" "$d/sixty.pwg" image/pwg-raster >/dev/null 2>"$scratch/sender.err" &
sender=$!
job=''
first_page_out() {
  [ -n "$job" ] || job=$(ipp "$app_uri" get-jobs.test which=not-completed | attr job-id)
  [ -n "$job" ] || return 1
  n=$(job_attrs "$app_uri" "$job" | attr job-impressions-completed)
  [ "${n:-0}" -ge 1 ] 2>/dev/null
}
wait_for 120 first_page_out || fail "the 60-page job printed no page within 120 s"
ipp "$app_uri" cancel-job.test "job=$job" >"$scratch/cancel.report" || { cat "$scratch/cancel.report" >&2; fail "Cancel-Job of job $job failed"; }
attrs=$(wait_job "$app_uri" "$job" 60) || exit 1
wait "$sender"
state=$(state_number "$(echo "$attrs" | attr job-state)")
[ "$state" = 7 ] || { echo "$attrs" >&2; fail "the cancelled job ended in state $state, not canceled (7)"; }
pages=$(pages_of "$prn") || fail "the cancelled job's stream is rejected by vk208-preview (not cut at a page boundary)"
last=$(last_command "$prn")
say "cancelled 60-page job: $pages pages in the stream, last command $last, job-impressions-completed $(echo "$attrs" | attr job-impressions-completed)"
{ [ "$pages" -ge 1 ] && [ "$pages" -lt 60 ]; } || fail "the cancelled job's stream holds $pages pages, not 1..59"
[ "$last" = PAGEFEED ] || fail "the cancelled job's stream ends with $last, not a page feed"
check_good "the cancelled job"
say "ok"
