#!/bin/sh
# A stock CUPS driverless queue in front of the Printer Application: a
# private cupsd on loopback makes a queue with `lpadmin -m everywhere` from
# what the app advertises, prints a PDF with lp, and the job completes on
# both ends with one page in the app's file: device. The PPD that CUPS makes
# names the paper kinds in words (the app's printer-strings-uri), not
# keywords. A PDF of Letter, Letter and A4 pages, which the queue's pdftopdf
# scales to fit the printable area before the app gets it, prints the same
# bytes through the queue as straight over IPP with no job attributes, and
# the same with print-scaling none.
#
#   app_cups_queue.sh BUILD_DIR
name=app_cups_queue
. "$(dirname "$0")/lib.sh"
for program in cupsd lpadmin lp cups-config; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is not installed (tools/install-deps.sh installs it)"
done

start_app "$scratch/app"
start_cupsd
queue_uri=ipp://127.0.0.1:$cupsd_port/printers/everywhere

cups_client lpadmin -p everywhere -E -v "$app_uri" -m everywhere >"$scratch/lpadmin.log" 2>&1 ||
  { cat "$scratch/lpadmin.log" >&2; fail "lpadmin -m everywhere failed"; }
ppd=$cupsd_root/conf/ppd/everywhere.ppd
wait_for 30 test -f "$ppd" || ls -R "$cupsd_root" >&2
[ -f "$ppd" ] || fail "cupsd made no PPD for the queue ($ppd)"
grep -E '^\*([A-Za-z_]*\.MediaType|DefaultMediaType|DefaultcupsPrintQuality|cupsLanguages)' "$ppd" |
  sed "s/^/$name: PPD: /"
for label in 'PerforatedRoll/Perforated roll paper' 'Retract/Retract paper'; do
  grep -q "^\*[A-Za-z_]*\.MediaType $label:" "$ppd" || fail "the queue's PPD lacks the label MediaType $label"
done
submitted=$(cups_client lp -d everywhere "$source_dir/tests/fixtures/docs/text-page.pdf") || fail "lp failed"
job=${submitted#*"request id is everywhere-"}
job=${job%% *}
case $job in '' | *[!0-9]*) fail "no job id in: $submitted" ;; esac
start=$(date +%s)

attrs=$(wait_job "$queue_uri" "$job" 180) || exit 1
state=$(state_number "$(echo "$attrs" | attr job-state)")
[ "$state" = 9 ] || { echo "$attrs" >&2; fail "the cupsd job $job ended in state $state, not completed (9)"; }
say "cupsd job $job completed in $(($(date +%s) - start)) s"

# The app's end: the one job it received, completed.
jobs=$(ipp "$app_uri" get-jobs.test which=completed) || { echo "$jobs" >&2; fail "Get-Jobs failed"; }
app_job=$(echo "$jobs" | attr job-id)
[ -n "$app_job" ] || { echo "$jobs" >&2; fail "the app has no ended job"; }
[ "$(echo "$jobs" | grep -c 'job-id (integer)')" = 1 ] || { echo "$jobs" >&2; fail "the app ended more than one job"; }
app_attrs=$(job_attrs "$app_uri" "$app_job")
app_state=$(state_number "$(echo "$app_attrs" | attr job-state)")
[ "$app_state" = 9 ] || { echo "$app_attrs" >&2; fail "the app's job $app_job ended in state $app_state, not completed (9)"; }

pages=$(pages_of "$app_dir/vk208.prn") || fail "vk208-preview rejects the app's stream"
[ "$pages" = 1 ] || fail "the app's stream holds $pages pages, not 1"
say "app job $app_job completed, $(head -n 1 "$scratch/preview.out" | sed 's|^.*: ||')"

# The mixed sizes: the A4 page is longer than the Letter sheet, so with
# print-scaling auto (no job attributes) pdftopdf scales every page of the
# document to fit the printable area, the queue's pdftopdf to the PPD made
# from the app's margins, and the app's to the job's margins; with none it
# scales nothing and centres the A4 page on Letter. CUPS does not send
# print-scaling on: the queue's pdftopdf does it, the app's for a job sent
# straight to it.
cat >"$scratch/mixed.ps" <<'EOF'
%!PS
/Helvetica findfont 48 scalefont setfont
/sheet { % width length label
  /label exch def /length exch def /width exch def
  << /PageSize [width length] >> setpagedevice
  4 setlinewidth 36 36 width 72 sub length 72 sub rectstroke
  36 36 moveto width 36 sub length 36 sub lineto stroke
  72 length 2 div moveto label show showpage
} def
612 792 (Letter 1) sheet
612 792 (Letter 2) sheet
595 842 (A4 3) sheet
EOF
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$scratch/mixed.pdf" "$scratch/mixed.ps" >"$scratch/gs.log" 2>&1 ||
  { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make the mixed-size PDF"; }

# SCALING (- for none sent) and the mode the queue's pdftopdf logs for it.
while read -r scaling mode; do
  if [ "$scaling" = - ]; then
    what="the mixed-size PDF (no print-scaling)"
    submitted=$(cups_client lp -d everywhere "$scratch/mixed.pdf") || fail "lp of $what failed"
  else
    what="the mixed-size PDF (print-scaling $scaling)"
    submitted=$(cups_client lp -d everywhere -o print-scaling="$scaling" "$scratch/mixed.pdf") || fail "lp of $what failed"
  fi
  job=${submitted#*"request id is everywhere-"}
  job=${job%% *}
  case $job in '' | *[!0-9]*) fail "no job id in: $submitted" ;; esac
  attrs=$(wait_job "$queue_uri" "$job" 180) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  [ "$state" = 9 ] || { echo "$attrs" >&2; fail "the cupsd job $job of $what ended in state $state, not completed (9)"; }
  # Else the queue did not do what the case is about.
  grep "\[Job $job\]" "$cupsd_root/log/error_log" | grep -q "pdftopdf: Print scaling mode: $mode" ||
    fail "the queue's pdftopdf did not print $what in the mode '$mode'"
  cp "$app_dir/vk208.prn" "$scratch/queue.prn"
  pages=$(pages_of "$scratch/queue.prn") || fail "vk208-preview rejects the stream of $what through the queue"
  [ "$pages" = 3 ] || fail "the stream of $what through the queue holds $pages pages, not 3"

  if [ "$scaling" = - ]; then
    direct=$(submit "$app_uri" "$scratch/mixed.pdf" application/pdf)
  else
    report=$(ipp "$app_uri" print-job-scaling.test "doc=$scratch/mixed.pdf" format=application/pdf "scaling=$scaling") ||
      { echo "$report" >&2; fail "Print-Job of $what failed"; }
    direct=$(echo "$report" | attr job-id)
  fi
  attrs=$(wait_job "$app_uri" "$direct" 180) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  [ "$state" = 9 ] || { echo "$attrs" >&2; fail "the app's job $direct of $what ended in state $state, not completed (9)"; }
  if cmp -s "$scratch/queue.prn" "$app_dir/vk208.prn"; then
    say "$what prints the same $(wc -c <"$app_dir/vk208.prn") bytes through the queue and straight over IPP"
  else
    "$preview" "$scratch/queue.prn" >"$scratch/queue.txt" 2>&1
    "$preview" "$app_dir/vk208.prn" >"$scratch/direct.txt" 2>&1
    diff "$scratch/queue.txt" "$scratch/direct.txt" | head -n 12 >&2
    problem "$what prints $(wc -c <"$scratch/queue.prn") bytes through the queue and $(wc -c <"$app_dir/vk208.prn") straight over IPP"
  fi
done <<'EOF'
- Scale to fit printable area
none Do not scale, center, crop if needed
EOF
[ -z "$problems" ] || fail "the streams differ:$problems"
