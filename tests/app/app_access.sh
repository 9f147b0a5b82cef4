#!/bin/sh
# Who may act on a job or on a printer, and what of other users' jobs a
# client reads. Without a login, a job is its requesting-user-name's (as
# CUPS decides without authentication); the app's owner may do anything.
#
# The clients: the owner (root) claiming to be carol; and, as another user
# of this computer (nobody, through setpriv), alice -- whose jobs these are
# -- mallory, and a client that sends no requesting-user-name. The jobs
# wait on printers whose device never answers (a socket nothing listens
# on): the first one stays processing, the rest pending or held.
#
# 1. Cancel-, Release-, Hold-Job, Send-Document and Set-Job-Attributes on
#    one of alice's jobs: the owner's and alice's go to PAPPL, the others'
#    are refused with client-error-forbidden and the job stays as it was.
# 2. Cancel-Current-Job: the same, for the job being printed.
# 3. The printer operations (Disable-, Enable-, Pause-, Resume-Printer,
#    Hold-New-Jobs, Release-Held-New-Jobs, Cancel-Jobs, Cancel-My-Jobs,
#    Purge-Jobs): the owner's only; refused to everyone else, with the
#    printer and its jobs unchanged. Identify-Printer (a line in the log)
#    is anyone's.
# 4. Get-Jobs and Get-Job-Attributes show job-name and
#    job-originating-user-name of a job only to its user and the owner;
#    others still see the jobs. my-jobs and a requested-attributes list
#    without job-id answer as they would.
#
# Needs root (setpriv); skips (77) without it.
#
#   app_access.sh BUILD_DIR
name=app_access
. "$(dirname "$0")/lib.sh"

[ "$(id -u)" = 0 ] || skip "the other user's clients run as nobody through setpriv, which needs root"
{ getent passwd nobody && getent group nogroup; } >/dev/null || skip "this machine has no user nobody or group nogroup"
unshare -p -f --kill-child true 2>/dev/null || skip "unshare cannot make a PID namespace for nobody's clients here"

doc=$scratch/good.pwg
pwg "$doc" letter "$source_dir/tests/fixtures/docs/text-page.pdf"
chmod 0644 "$doc"
nobody_home=$scratch/nobody-home
mkdir -p "$nobody_home"
as_nobody() {
  unshare -p -f --kill-child setpriv --reuid nobody --regid nogroup --clear-groups env HOME="$nobody_home" timeout 60 "$@"
}
# The nameless client's requests: ours without requesting-user-name.
nameless_dir=$scratch/nameless
mkdir -p "$nameless_dir"
for file in "$tests_app"/app_access-*.test; do
  sed '/requesting-user-name/d' "$file" >"$nameless_dir/$(basename "$file")"
done

start_app "$scratch/app"
dead=socket://127.0.0.1:9
add_printer_uri jobs "$dead"
add_printer_uri current "$dead"
jobs_uri=ipp://localhost:$app_port/ipp/print/jobs
current_uri=ipp://localhost:$app_port/ipp/print/current
for need in "$tests_app/app_access-job-op.test" "$nameless_dir/app_access-job-op.test" "$doc"; do
  as_nobody test -r "$need" || skip "nobody cannot read $need (a directory above it is closed to other users)"
done

# client WHO URI FILE NAME=VALUE...: lib.sh's ipp as one of the clients.
client() (
  who=$1 uri=$2 file=$3
  shift 3
  case $who in
    owner) ipp "$uri" "$file" requester=carol "$@" ;;
    alice | mallory) ipp_as=as_nobody ipp "$uri" "$file" "requester=$who" "$@" ;;
    nameless) tests_app=$nameless_dir ipp_as=as_nobody ipp "$uri" "$file" "$@" ;;
  esac
)
# The status a report got.
status_of() {
  if echo "$1" | grep -q '\[PASS\]'; then
    echo successful-ok
  else
    got=$(echo "$1" | sed -n -e 's/.*status-code = \([a-z-]*\).*/\1/p' -e 's/.*(got \([a-z-]*\)).*/\1/p' | head -n 1)
    echo "${got:-no-answer}"
  fi
}
status_name() {
  case $1 in
    ok) echo successful-ok ;;
    forbidden) echo client-error-forbidden ;;
    unsupported) echo server-error-operation-not-supported ;;
    *) echo "$1" ;;
  esac
}

# new_job URI held|pending|created TITLE [USER]: a job of USER's (alice's),
# made by the owner on her behalf; prints its id.
new_job() {
  case $2 in
    held) report=$(ipp "$1" app_access-submit.test "requester=${4:-alice}" "title=$3" "doc=$doc" format=image/pwg-raster hold=indefinite) ;;
    pending) report=$(ipp "$1" app_access-submit.test "requester=${4:-alice}" "title=$3" "doc=$doc" format=image/pwg-raster hold=no-hold) ;;
    created) report=$(ipp "$1" app_access-create.test "requester=${4:-alice}" "title=$3") ;;
  esac || { echo "$report" >&2; fail "the owner could not make a $2 job on $1"; }
  echo "$report" | attr job-id
}
processing() { [ "$(job_state "$1" "$2")" = processing ]; }
not_processing() { ! processing "$@"; }
# What a refused request must leave as it was: the printer's state and its
# jobs' states.
world() {
  ipp "$jobs_uri" app_access-printer.test requester=carol | grep ' = '
  ipp "$jobs_uri" get-jobs.test which=not-completed | grep -e 'job-id ' -e 'job-state '
}

# The printer's first job never ends: the rest wait.
blocker=$(new_job "$jobs_uri" pending alice-first)
wait_for 30 processing "$jobs_uri" "$blocker" ||
  fail "job $blocker on a printer whose device never answers is $(job_state "$jobs_uri" "$blocker"), not processing"

# --- 1. the job operations -------------------------------------------------

while read -r op fixture owner alice mallory nameless; do
  for who in owner alice mallory nameless; do
    eval "expect=\$$who"
    job=$(new_job "$jobs_uri" "$fixture" alice-report)
    before=$(job_state "$jobs_uri" "$job")
    case $op in
      Send-Document) report=$(client "$who" "$jobs_uri" app_access-send.test "job=$job" "doc=$doc" format=image/pwg-raster) ;;
      *) report=$(client "$who" "$jobs_uri" app_access-job-op.test "op=$op" "job=$job") ;;
    esac
    got=$(status_of "$report")
    after=$(job_state "$jobs_uri" "$job")
    if [ "$got" != "$(status_name "$expect")" ]; then
      problem "$who: $op of alice's $fixture job $job answered $got, not $(status_name "$expect")"
    elif [ "$expect" = ok ] && [ "$after" = "$before" ]; then
      problem "$who: $op of alice's $fixture job $job answered $got, yet the job is still $after"
    elif [ "$expect" != ok ] && [ "$after" != "$before" ]; then
      problem "$who: $op of alice's $fixture job $job answered $got, yet the job went from $before to $after"
    else
      say "$who: $op of alice's $fixture job: $got ($before -> $after)"
    fi
  done
done <<TABLE
Cancel-Job held ok ok forbidden forbidden
Release-Job held ok ok forbidden forbidden
Hold-Job pending ok ok forbidden forbidden
Send-Document created ok ok forbidden forbidden
Set-Job-Attributes held unsupported unsupported forbidden forbidden
TABLE

# --- 2. Cancel-Current-Job ----------------------------------------------------

current=''
for who in mallory nameless alice owner; do
  if [ -z "$current" ] || ! processing "$current_uri" "$current"; then
    current=$(new_job "$current_uri" pending alice-current)
    wait_for 30 processing "$current_uri" "$current" ||
      fail "job $current on a printer whose device never answers is $(job_state "$current_uri" "$current"), not processing"
  fi
  report=$(client "$who" "$current_uri" app_access-printer-op.test op=Cancel-Current-Job)
  got=$(status_of "$report")
  case $who in owner | alice) expect=successful-ok ;; *) expect=client-error-forbidden ;; esac
  [ "$expect" != successful-ok ] || wait_for 20 not_processing "$current_uri" "$current"
  after=$(job_state "$current_uri" "$current")
  if [ "$got" != "$expect" ]; then
    problem "$who: Cancel-Current-Job of alice's job $current answered $got, not $expect"
  elif [ "$expect" = successful-ok ] && [ "$after" != canceled ]; then
    problem "$who: Cancel-Current-Job answered $got, yet alice's job $current is $after"
  elif [ "$expect" != successful-ok ] && [ "$after" != processing ]; then
    problem "$who: Cancel-Current-Job answered $got, yet alice's job $current is $after"
  else
    say "$who: Cancel-Current-Job of alice's job: $got (job $after)"
  fi
done

# --- 3. the printer operations ----------------------------------------------

# printer_op WHO OP EXPECT: EXPECT ok changes the printer or its jobs;
# anything else leaves them as they were.
printer_op() {
  before=$(world)
  report=$(client "$1" "$jobs_uri" app_access-printer-op.test "op=$2")
  got=$(status_of "$report")
  after=$(world)
  if [ "$got" != "$(status_name "$3")" ]; then
    problem "$1: $2 answered $got, not $(status_name "$3")"
  elif [ "$3" = ok ] && [ "$2" != Identify-Printer ] && [ "$after" = "$before" ]; then
    problem "$1: $2 answered $got, yet nothing changed"
  elif [ "$3" != ok ] && [ "$after" != "$before" ]; then
    problem "$1: $2 answered $got, yet the printer or its jobs changed: $(echo "$before" | tr -s ' \n' ' ') -> $(echo "$after" | tr -s ' \n' ' ')"
  else
    say "$1: $2: $got"
  fi
}
strangers() {  # strangers OP: refused to all but the owner
  for who in alice mallory nameless; do printer_op "$who" "$1" forbidden; done
}
new_job "$jobs_uri" held alice-kept >/dev/null
for op in Disable-Printer Pause-Printer Hold-New-Jobs Cancel-Jobs Cancel-My-Jobs Purge-Jobs; do
  strangers "$op"
done
for pair in Disable-Printer:Enable-Printer Pause-Printer:Resume-Printer Hold-New-Jobs:Release-Held-New-Jobs; do
  printer_op owner "${pair%:*}" ok
  strangers "${pair#*:}"
  printer_op owner "${pair#*:}" ok
done
for who in owner alice mallory nameless; do printer_op "$who" Identify-Printer ok; done

# --- 4. what Get-Jobs and Get-Job-Attributes show ----------------------------

bob=$(new_job "$jobs_uri" held bob-payroll bob)
mine=$(new_job "$jobs_uri" held alice-report)
# names NAME...: each NAME (a job-name or user name) in $report or not
# ($shown: yes or no), for $who's $what.
names() {
  for n in "$@"; do
    case $(echo "$report" | grep -c -e "job-name ([^)]*) = $n\$" -e "job-originating-user-name ([^)]*) = $n\$") in
      0) [ "$shown" = no ] || problem "$who: $what does not show $n" ;;
      *) [ "$shown" = yes ] || problem "$who: $what shows $n" ;;
    esac
  done
}
get_jobs() {  # get_jobs WHO MY-JOBS ATTRS (besides the names)
  who=$1 what="Get-Jobs (my-jobs $2, requested-attributes job-name,job-originating-user-name,$3)"
  report=$(client "$1" "$jobs_uri" app_access-get-jobs.test "mine=$2" "attrs=$3") ||
    problem "$who: $what failed: $(echo "$report" | tail -n 3)"
}
with_id=job-id
get_jobs owner false "$with_id"
shown=yes names bob-payroll bob alice-report alice
get_jobs alice false "$with_id"
shown=yes names alice-report alice
shown=no names bob-payroll bob
get_jobs alice true "$with_id"
shown=yes names alice-report alice
shown=no names bob-payroll bob
! echo "$report" | grep -q "job-id ([^)]*) = $bob\$" || problem "alice: $what lists bob's job $bob"
get_jobs alice false job-state
shown=yes names alice-report alice
shown=no names bob-payroll bob
! echo "$report" | grep -q 'job-id (' || problem "alice: $what answers job-id, which was not asked for"
for who in mallory nameless; do
  for attrs in "$with_id" all; do
    get_jobs "$who" false "$attrs"
    shown=no names bob-payroll bob alice-report alice
    echo "$report" | grep -q "job-id ([^)]*) = $bob\$" || problem "$who: $what does not list bob's job $bob"
  done
done
while read -r who job shows hides; do
  what="Get-Job-Attributes of job $job"
  report=$(client "$who" "$jobs_uri" app_access-job-names.test "job=$job") ||
    problem "$who: $what failed: $(echo "$report" | tail -n 3)"
  echo "$report" | grep -q 'job-state (' || problem "$who: $what does not show the job's state"
  [ "$shows" = - ] || shown=yes names "$shows"
  [ "$hides" = - ] || shown=no names "$hides"
done <<TABLE
owner $bob bob-payroll -
alice $mine alice-report -
alice $bob - bob-payroll
mallory $mine - alice-report
nameless $bob - bob-payroll
TABLE

[ -z "$problems" ] || fail "$problems"
say "ok"
