#!/bin/sh
# Every job prints the pages and copies it asks for, in every format.
#
# (a) page-ranges (one range, several, beyond the end), copies and
#     multiple-document-handling, on a 4-page PDF, PWG raster and Apple
#     raster whose pages carry their numbers: the device gets exactly the
#     stream of a document that holds those pages in that order (so each
#     page is identified by its content), and job-impressions-completed
#     counts them. A JPEG is page 1, printed once per copy.
# (b) page-ranges values RFC 8011 forbids are refused at Validate-Job and
#     Print-Job.
# (c) overrides: pages 2-3 at draft quality print as those pages print at
#     draft, the rest as the job's own.
# (d) an encrypted PDF prints with the right document-password (as the
#     same PDF unencrypted does); without one or with a wrong one the
#     Print-Job is answered client-error-document-password-error and the job
#     ends aborted with document-password-error. The password is in no log
#     line (at the debug level), no file of the app's and no process's
#     argument list.
# (e) The sub-commands: `submit -n 2` prints two copies and `submit -o
#     page-ranges=1-1,3-4` those pages; a value the printer does not take,
#     or an option it has not, is refused with one line and no job; `options`
#     lists -n and every option submit takes, the printer's own included.
#
#   app_pages.sh BUILD_DIR
name=app_pages
. "$(dirname "$0")/lib.sh"
d=$scratch/docs
mkdir -p "$d"

VK208_LOG_LEVEL=debug start_app "$scratch/app"
prn=$app_dir/vk208.prn

# numbered OUT FORMAT PAGES...: a document whose pages show the numbers given.
numbered() {
  doc_out=$1 format=$2
  shift 2
  ps=$doc_out.ps
  {
    echo '%!PS'
    echo '<< /PageSize [612 792] >> setpagedevice /Helvetica findfont 200 scalefont setfont'
    for n; do
      echo "72 400 moveto ($n) show 36 36 moveto 540 0 rlineto 0 720 rlineto -540 0 rlineto closepath 4 setlinewidth stroke showpage"
    done
  } >"$ps"
  case $format in
    pdf) gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$doc_out" "$ps" >"$scratch/gs.log" 2>&1 ;;
    pwg) pwg "$doc_out" letter "$ps" ;;
    urf) gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=urf -r300 -sPAPERSIZE=letter -dFIXEDMEDIA -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
      -sOutputFile="$doc_out" "$ps" >"$scratch/gs.log" 2>&1 ;;
  esac || { cat "$scratch/gs.log" >&2; fail "Ghostscript could not make $doc_out"; }
}
mime() { case $1 in pdf) echo application/pdf ;; pwg) echo image/pwg-raster ;; urf) echo image/urf ;; jpg) echo image/jpeg ;; esac; }

# print_job DOC FORMAT [IPPTOOL ATTR LINES]: Print-Job (or $operation)
# with those job attributes, expecting status $expect (successful-ok); the
# report in $report, the job's id in $job, $passed when the status matched.
print_job() {
  doc=$1 format=$2 extra=${3:-}
  req=$scratch/request.test
  file_line="FILE $doc"
  [ -z "${operation:-}" ] || file_line=''
  cat >"$req" <<EOF
{
	OPERATION ${operation:-Print-Job}
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri \$uri
	ATTR name requesting-user-name tester
	ATTR mimeMediaType document-format $format
	${password:+ATTR octetString document-password $password}
	GROUP job-attributes-tag
	$extra
	$file_line
	STATUS ${expect:-successful-ok}
	DISPLAY job-id
}
EOF
  report=$(timeout 120 ipptool -T 60 -t "$app_uri" "$req" 2>&1)
  passed=''
  echo "$report" | grep -q '\[PASS\]' && passed=yes
  job=$(echo "$report" | attr job-id)
}

# stream_of DOC FORMAT [ATTR LINES]: prints the job, waits for it; the
# device's stream in $out (empty when nothing printed), the job's final
# attributes in $attrs.
stream_of() {
  rm -f "$prn"
  print_job "$@"
  [ -n "$passed" ] && [ -n "$job" ] || { echo "$report" >&2; fail "Print-Job of $1 with '${3:-}' was refused"; }
  attrs=$(wait_job "$app_uri" "$job" 300) || exit 1
  out=$scratch/out.$$.$(date +%s%N)
  if [ -f "$prn" ]; then cp "$prn" "$out"; else : >"$out"; fi
}

ranges() { echo "ATTR rangeOfInteger page-ranges $1"; }

# --- (a) pages, copies, order ----------------------------------------------

for f in pdf pwg urf; do numbered "$d/doc.$f" "$f" 1 2 3 4; done

# Each case: page-ranges (- for none), copies, multiple-document-handling,
# the pages printed.
while read -r r copies mdh want; do
  job_attrs_of_case="ATTR integer copies $copies
	ATTR keyword multiple-document-handling $mdh"
  [ "$r" = - ] || job_attrs_of_case="$job_attrs_of_case
	$(ranges "$r")"
  for f in pdf pwg urf; do
    what="$f page-ranges=$r copies=$copies $mdh"
    stream_of "$d/doc.$f" "$(mime $f)" "$job_attrs_of_case"
    got=$out
    state=$(state_number "$(echo "$attrs" | attr job-state)")
    done_pages=$(echo "$attrs" | attr job-impressions-completed)
    if [ "$want" = none ]; then
      if [ "$state" != 9 ] || [ -s "$got" ] || [ "$done_pages" != 0 ]; then
        problem "$what: state $state, $(wc -c <"$got") bytes, $done_pages impressions; wanted completed with nothing printed"
      else
        say "$what: completed, nothing printed"
      fi
      continue
    fi
    ref=$d/ref-$(echo "$want" | tr , _).$f
    [ -f "$ref" ] || numbered "$ref" "$f" $(echo "$want" | tr , ' ')
    stream_of "$ref" "$(mime $f)"
    count=$(echo "$want" | tr , '\n' | wc -l)
    if [ "$state" != 9 ]; then
      problem "$what: ended in state $state, not completed ($(echo "$attrs" | attr job-state-message))"
    elif ! cmp -s "$got" "$out"; then
      problem "$what: the device did not get pages $want ($(pages_of "$got") pages, $(wc -c <"$got") bytes against $(wc -c <"$out"))"
    elif [ "$done_pages" != "$count" ]; then
      problem "$what: job-impressions-completed $done_pages, not $count"
    else
      say "$what: pages $want, $done_pages impressions"
    fi
  done
done <<'EOF'
3-3 1 separate-documents-collated-copies 3
1-1,3-4 1 separate-documents-collated-copies 1,3,4
2-3 2 separate-documents-collated-copies 2,3,2,3
2-3 2 separate-documents-uncollated-copies 2,2,3,3
- 2 separate-documents-collated-copies 1,2,3,4,1,2,3,4
3-9 1 separate-documents-collated-copies 3,4
5-9 2 separate-documents-collated-copies none
EOF

# A JPEG is one page: once per copy, nothing when the ranges leave it out.
jpeg "$d/photo.jpg" jpeggray "$source_dir/tests/fixtures/docs/photo-page.pdf"
while IFS='|' read -r jpeg_attrs want; do
  stream_of "$d/photo.jpg" image/jpeg "$(echo "$jpeg_attrs" | tr ';' '\n')"
  got=0
  [ -s "$out" ] && got=$(pages_of "$out")
  done_pages=$(echo "$attrs" | attr job-impressions-completed)
  if [ "$got" = "$want" ] && [ "$done_pages" = "$want" ]; then
    say "jpeg $jpeg_attrs: $got pages"
  else
    problem "jpeg $jpeg_attrs: $got pages printed, $done_pages impressions; wanted $want"
  fi
done <<'EOF'
ATTR integer copies 2|2
ATTR rangeOfInteger page-ranges 2-3|0
ATTR rangeOfInteger page-ranges 1-1;ATTR integer copies 3|3
EOF

# --- (b) page-ranges IPP forbids -------------------------------------------

many=$(awk 'BEGIN { for (i = 1; i <= 65; i++) printf "%s%d-%d", (i > 1 ? "," : ""), 2 * i, 2 * i }')
while read -r op value want; do
  [ "$value" = MANY ] && value=$many
  operation=$([ "$op" = validate ] && echo Validate-Job) expect=$want print_job "$d/doc.pdf" application/pdf "$(ranges "$value")"
  if [ -n "$passed" ]; then
    say "$op page-ranges=$(echo "$value" | cut -c1-20): $want"
  else
    problem "$op page-ranges=$(echo "$value" | cut -c1-20) was not answered $want: $(echo "$report" | grep -m1 'got ')"
  fi
done <<'EOF'
validate 0-2 client-error-attributes-or-values-not-supported
validate 3-4,1-2 client-error-bad-request
validate 1-3,3-4 client-error-bad-request
validate MANY client-error-attributes-or-values-not-supported
print 3-4,1-2 client-error-bad-request
validate 1-1,3-4 successful-ok
EOF

# --- (c) overrides ---------------------------------------------------------

draft='ATTR collection overrides {
	MEMBER rangeOfInteger pages 2-3
	MEMBER enum print-quality 3
	}'
for f in pdf pwg; do
  numbered "$d/p1.$f" "$f" 1
  numbered "$d/p23.$f" "$f" 2 3
  numbered "$d/p4.$f" "$f" 4
  stream_of "$d/p1.$f" "$(mime $f)"
  mv "$out" "$scratch/want.$f"
  stream_of "$d/p23.$f" "$(mime $f)" 'ATTR enum print-quality 3'
  cat "$out" >>"$scratch/want.$f"
  stream_of "$d/p4.$f" "$(mime $f)"
  cat "$out" >>"$scratch/want.$f"
  stream_of "$d/doc.$f" "$(mime $f)"
  plain=$out
  stream_of "$d/doc.$f" "$(mime $f)" "$draft"
  if cmp -s "$out" "$plain"; then
    problem "$f overrides: pages 2-3 at draft printed as the job without overrides"
  elif ! cmp -s "$out" "$scratch/want.$f"; then
    problem "$f overrides: the stream is not page 1, pages 2-3 at draft and page 4 as each prints alone"
  else
    say "$f overrides: pages 2-3 at draft, 1 and 4 as the job's"
  fi
done

# --- (d) an encrypted PDF --------------------------------------------------

secret=Sesame-$$-Open
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOwnerPassword=owner-$$ -sUserPassword="$secret" \
  -sOutputFile="$d/locked.pdf" "$d/doc.pdf" >"$scratch/gs.log" 2>&1 || fail "Ghostscript could not encrypt the PDF"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$d/unlocked.pdf" "$d/doc.pdf" >"$scratch/gs.log" 2>&1
stream_of "$d/unlocked.pdf" application/pdf
mv "$out" "$scratch/unlocked.prn"
# Look for the password in every process's arguments while the job prints.
# (grep reads the password from a file, so that its own arguments hold none)
printf '%s\n' "$secret" >"$scratch/secret"
( while :; do
  for c in /proc/[0-9]*/cmdline; do
    tr '\0' ' ' <"$c" 2>/dev/null | grep -F -f "$scratch/secret" >>"$scratch/cmdline.hits"
  done
  sleep 0.05
done ) &
watcher=$!
password=$secret stream_of "$d/locked.pdf" application/pdf
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null
if cmp -s "$out" "$scratch/unlocked.prn"; then
  say "locked PDF with its password: printed as the unlocked one"
else
  problem "locked PDF with its password: $(echo "$attrs" | attr job-state-message)"
fi
for pw in '' wrong-password; do
  rm -f "$prn"
  password=$pw expect=client-error-document-password-error print_job "$d/locked.pdf" application/pdf
  reasons=''
  [ -n "$job" ] && reasons=$(wait_job "$app_uri" "$job" 60 | attr job-state-reasons)
  if [ -n "$passed" ] && [ ! -s "$prn" ] && echo "$reasons" | grep -q document-password-error; then
    say "locked PDF, password '${pw}': client-error-document-password-error, job reasons $reasons"
  else
    problem "locked PDF, password '${pw}': not refused with client-error-document-password-error and document-password-error (job $job: $reasons): $(echo "$report" | grep -m1 'got ')"
  fi
done
[ -s "$scratch/cmdline.hits" ] && problem "the password was in a process's arguments: $(head -n 1 "$scratch/cmdline.hits")"
if grep -r -l -F -f "$scratch/secret" "$app_dir" >"$scratch/secret.files" 2>/dev/null; then
  problem "the password is in the app's files: $(tr '\n' ' ' <"$scratch/secret.files")"
else
  say "the password is in no file of the app's (logs at debug level, state, spool) and no process's arguments"
fi

# --- (e) the sub-commands --------------------------------------------------

sub() { HOME=$app_dir TMPDIR=$app_dir SNAP_COMMON=$app_dir XDG_RUNTIME_DIR=$app_dir timeout 60 "$app_bin" "$@" </dev/null; }
while IFS='|' read -r args want; do
  rm -f "$prn"
  # shellcheck disable=SC2086  # $args: the sub-command's words
  if ! said=$(sub submit -d vk208 $args "$d/doc.pdf" 2>&1); then
    problem "submit $args failed: $said"
    continue
  fi
  job=${said##*-}
  attrs=$(wait_job "$app_uri" "$job" 300) || exit 1
  got=$scratch/sub.prn
  cp "$prn" "$got" 2>/dev/null || : >"$got"
  stream_of "$d/ref-$want.pdf" application/pdf
  if cmp -s "$got" "$out"; then
    say "submit $args: pages $want"
  else
    problem "submit $args: did not print pages $want ($(pages_of "$got") pages)"
  fi
done <<'EOF'
-n 2|1_2_3_4_1_2_3_4
-o page-ranges=1-1,3-4|1_3_4
-n 2 -o page-ranges=2-3 -o multiple-document-handling=separate-documents-uncollated-copies|2_2_3_3
EOF
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  said=$(sub submit -d vk208 $args "$d/doc.pdf" 2>&1)
  status=$?
  if [ $status -ne 0 ] && [ "$(echo "$said" | wc -l)" = 1 ] && echo "$said" | grep -q -- "$want"; then
    say "submit $args: refused: $said"
  else
    problem "submit $args: exit $status, '$said'; wanted one line naming '$want'"
  fi
done <<'EOF'
-o vk208-halftone=bogus|threshold, dither or error-diffusion
-o copies=0|1 to 999
-o page-ranges=3-2|FIRST-LAST
-o sides=two-sided-long-edge|not an option
-c 2|does not take '-c'
EOF
listed=$(sub options -d vk208 2>&1)
for want in '-n COPIES' '-o page-ranges=' '-o vk208-halftone=threshold, dither or error-diffusion (default error-diffusion)' '-o vk208-two-ply=true or false' '-o media=na_letter_8.5x11in'; do
  echo "$listed" | grep -q -F -- "$want" || problem "options does not list '$want': $listed"
done
echo "$listed" | grep -q 'e+0' && problem "options prints a size in exponent notation: $listed"

[ -z "$problems" ] || fail "$problems"
say "ok"
