#!/bin/sh
# CUPS's own conformance suites against the running Printer Application:
# ipp-everywhere.test (which includes ipp-2.0.test and ipp-1.1.test) and
# ipp-2.0.test on its own, each with no failed test. The suites print sample
# documents from paths relative to their working directory; we make our own,
# from the fixture pages, for each raster type and resolution the printer
# advertises, so the suite prints what it would print on real hardware.
# Afterwards every job the suites left must have ended.
#
#   app_conformance.sh BUILD_DIR
name=app_conformance
. "$(dirname "$0")/lib.sh"
suites=/usr/share/cups/ipptool
[ -f "$suites/ipp-everywhere.test" ] || fail "$suites/ipp-everywhere.test is missing (Debian package cups-ipp-utils)"
docs=$source_dir/tests/fixtures/docs

start_app "$scratch/app"
caps=$(ipp "$app_uri" raster-caps.test) || { echo "$caps" >&2; fail "Get-Printer-Attributes failed"; }
# At once after the start: an up time counts from 1 (integer(1:MAX)).
up=$(echo "$caps" | attr printer-up-time)
[ "${up:-0}" -ge 1 ] || fail "printer-up-time is '$up' in the first second, not 1 or more"
resolutions=$(echo "$caps" | attr pwg-raster-document-resolution-supported | tr ',' ' ')
types=$(echo "$caps" | attr pwg-raster-document-type-supported | tr ',' ' ')
say "advertises PWG raster at $resolutions as $types"

# The suite's sample set, for what the printer takes. ipptool finds a
# test's files next to the test file, so the suites run from copies there.
work=$scratch/work
mkdir -p "$work"
cp "$suites/ipp-everywhere.test" "$suites/ipp-2.0.test" "$suites/ipp-1.1.test" "$work/"
made=0
for res in $resolutions; do
  dpi=${res%dpi}
  case $dpi in 150 | 180 | 300 | 360 | 600 | 720) ;; *) continue ;; esac
  for type in $types; do
    case $type in
      black_1) color="-dcupsColorSpace=3 -dcupsBitsPerColor=1" ;;
      sgray_8) color="-dcupsColorSpace=18 -dcupsBitsPerColor=8" ;;
      srgb_8) color="-dcupsColorSpace=19 -dcupsBitsPerColor=8" ;;
      srgb_16) color="-dcupsColorSpace=19 -dcupsBitsPerColor=16" ;;
      cmyk_8) color="-dcupsColorSpace=6 -dcupsBitsPerColor=8" ;;
      *) continue ;;  # the suite prints no sample of this type
    esac
    kind=$(echo "$type" | tr _ -)
    dir=$work/pwg-raster-samples-${dpi}dpi/$kind
    suffix=$kind-${dpi}dpi.pwg
    # shellcheck disable=SC2086  # $color is a list of Ghostscript options
    {
      pwg_render "$dir/onepage-letter-$suffix" "-sPAPERSIZE=letter" "$dpi" $color "$docs/text-page.pdf"
      pwg_render "$dir/onepage-a4-$suffix" "-sPAPERSIZE=a4" "$dpi" $color "$docs/text-page.pdf"
      pwg_render "$dir/document-letter-$suffix" "-sPAPERSIZE=letter" "$dpi" $color "$docs/text-page.pdf" "$docs/photo-page.pdf"
      pwg_render "$dir/document-a4-$suffix" "-sPAPERSIZE=a4" "$dpi" $color "$docs/text-page.pdf" "$docs/photo-page.pdf"
      pwg_render "$dir/color.jpg-4x6-$suffix" "-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432" "$dpi" $color "$docs/photo-page.pdf"
      pwg_render "$dir/gray.jpg-4x6-$suffix" "-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432" "$dpi" $color "$docs/text-page.pdf"
    }
    made=$((made + 6))
  done
done
[ $made -gt 0 ] || fail "the printer advertises no raster type and resolution the suite has samples for"
# The documents the IPP/1.1 tests print when the printer takes their format.
jpeg "$work/color.jpg" jpeg "$docs/photo-page.pdf"
jpeg "$work/gray.jpg" jpeggray "$docs/photo-page.pdf"
for size in letter a4; do
  for device in pdfwrite ps2write; do
    ext=pdf
    [ "$device" = pdfwrite ] || ext='ps'
    gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=$device -sPAPERSIZE=$size -dFIXEDMEDIA -dPDFFitPage \
      -sOutputFile="$work/document-$size.$ext" "$docs/text-page.pdf" "$docs/photo-page.pdf" >"$scratch/gs.log" 2>&1 ||
      { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make document-$size.$ext"; }
  done
done
# ipptool insists that every file a suite names exists, even in tests it
# skips; the samples of resolutions and types the printer does not
# advertise are never sent (their tests skip), so empty files stand in.
for f in $(sed -n 's/^[[:space:]]*FILE \(pwg-raster-samples-[^ ]*\)$/\1/p' "$work"/*.test | sort -u); do
  [ -e "$work/$f" ] && continue
  mkdir -p "$(dirname "$work/$f")"
  : >"$work/$f"
done
# The ipp-1.1 print tests print the default file ($filename, typed by its extension).
default_doc=$(find "$work" -name 'onepage-letter-sgray-8-300dpi.pwg' | head -n 1)
[ -n "$default_doc" ] || default_doc=$(find "$work" -name 'onepage-letter-*.pwg' | head -n 1)
say "made $made sample rasters; default document ${default_doc#"$work"/}"

# run_suite FILE: runs a suite, its report in $scratch/FILE.report; counts a
# suite with a failed test in $failed_suites. Skipped tests are listed, but
# for the sample prints of raster types and resolutions not advertised.
failed_suites=''
run_suite() {
  report=$scratch/$1.report
  start=$(date +%s)
  (cd "$work" && timeout 900 ipptool -t -I -V 2.0 -T 60 -f "${default_doc#"$work"/}" "$app_uri" "$1") >"$report" 2>&1
  status=$?
  passed=$(grep -c '\[PASS\]' "$report")
  failed=$(grep -c '\[FAIL\]' "$report")
  skipped=$(grep -c '\[SKIP\]' "$report")
  samples=$(grep '\[SKIP\]' "$report" | grep -c '^ *Print [a-z.-]*[0-9x]* @ [0-9]*dpi')
  say "$1 (with the suites it includes): $passed passed, $failed failed, $skipped skipped in $(($(date +%s) - start)) s (ipptool exit $status)"
  sed -n 's/^ *\(Summary: .*\)/  ipptool, this file alone: \1/p' "$report"
  say "skipped: $samples sample prints of raster types or resolutions the printer does not advertise, and:"
  grep '\[SKIP\]' "$report" | grep -v '^ *Print [a-z.-]*[0-9x]* @ [0-9]*dpi' | sed 's/^ */  /; s/ *\[SKIP\]$//' | sort | uniq -c
  accepted=$(accepted_failures "$report")
  [ -z "$accepted" ] || echo "$accepted" | sed 's/^/  not applicable, accepted: /'
  n_accepted=0
  [ -z "$accepted" ] || n_accepted=$(echo "$accepted" | wc -l)
  # ipptool exits 1 when a test failed; with every failure accepted, that is
  # no fault.
  [ "$status" -ne 1 ] || [ "$failed" -ne "$n_accepted" ] || status=0
  if [ "$failed" -ne "$n_accepted" ] || [ "$status" -ne 0 ] || [ "$passed" -eq 0 ]; then
    grep -v '\[PASS\]\|\[SKIP\]' "$report" >&2
    failed_suites="$failed_suites $1"
  fi
}

# The failed tests of a report that fail only where the printer differs from
# them on purpose, one line each (test: reason). A test is accepted only when
# every problem ipptool lists under it is the one named here.
#  - orientation-requested-default is none (7), not 3..6: with a fixed
#    orientation PAPPL stops turning landscape images to fit the page; the
#    two older checks that want 3..6 predate none.
#  - Print-Job with job-hold-until: the response without job-state-reasons is
#    PAPPL's own.
#  - overrides-supported "document-number": the member is document-numbers
#    (PWG 5100.6, and CUPS's own ipp-2.2.test), which the printer lists.
accepted_failures() {
  awk '
    function flush() {
      if (test != "" && ok && problems > 0) print test ": " why
      test = ""
    }
    / \[(PASS|SKIP|FAIL)\]$/ {
      flush()
      if ($0 !~ /\[FAIL\]$/) next
      test = $0; sub(/^ */, "", test); sub(/ *\[FAIL\]$/, "", test)
      ok = 1; problems = 0
      if (test == "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)" ||
          test == "PWG 5100.12 section 6.2 - Required Printer Description Attributes") {
        allow = "orientation"; why = "orientation-requested-default is none (7), for image auto-rotation"
      } else if (test == "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes") {
        allow = "overrides"; why = "the overrides member is document-numbers, not document-number"
      } else if (test == "Print-Job with job-hold-until") {
        allow = "hold"; why = "PAPPL answers a held Print-Job without job-state-reasons"
      } else {
        ok = 0
      }
      next
    }
    test == "" { next }
    /^[^ ]/ { flush(); next }
    {
      line = $0; sub(/^ */, "", line)
      # What ipptool shows of every response, and the values a test
      # DISPLAYs ("name (type) = value"), are not problems.
      if (line ~ /^RECEIVED: / || line ~ /^status-code = / || line ~ /^[a-z0-9-]+ \([^)]*\) = /) next
      problems++
      if (allow == "orientation" && (line == "EXPECTED: orientation-requested-default WITH-VALUE \"3,4,5,6\"" ||
                                     line == "GOT: orientation-requested-default=7")) next
      if (allow == "hold" && line == "EXPECTED: job-state-reasons") next
      if (allow == "overrides" && (line == "EXPECTED: overrides-supported WITH-VALUE \"document-number\"" ||
                                   line ~ /^GOT: overrides-supported="/)) next
      ok = 0
    }
    END { flush() }
  ' "$1"
}
run_suite ipp-everywhere.test
run_suite ipp-2.0.test

# Every job of the suites ends. Some end aborted without a fault: when a
# PWG raster arrives while another prints, the app answers server-error-busy
# and aborts the job it had made for it (the suite then sends it again); so
# aborted jobs are counted, not failed.
all_ended() { ! ipp "$app_uri" get-jobs.test which=not-completed | grep -q 'job-id (integer)'; }
wait_for 600 all_ended || fail "the suites' jobs did not all end within 600 s"
jobs=$(ipp "$app_uri" get-jobs.test which=completed)
total=$(echo "$jobs" | grep -c 'job-id (integer)')
say "$total jobs ended: $(echo "$jobs" | grep -c 'job-state (enum) = completed') completed," \
  "$(echo "$jobs" | grep -c 'job-state (enum) = canceled') canceled, $(echo "$jobs" | grep -c 'job-state (enum) = aborted') aborted"
[ "$total" -gt 0 ] || fail "the suites printed no job"
[ -z "$failed_suites" ] || fail "failed tests in:$failed_suites"
