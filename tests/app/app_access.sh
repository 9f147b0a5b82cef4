#!/bin/sh
# Who may act on a job, a subscription or a printer, and what of other
# users' jobs a client reads. Without a login, a job or subscription is its
# requesting-user-name's (as CUPS decides without authentication); the
# app's owner may do anything.
#
# The clients: the owner (root on the app's computer) claiming to be carol;
# and, as strangers, alice -- whose jobs these are -- mallory, and a client
# that sends no requesting-user-name. The strangers are first another user
# of the app's computer (nobody, through setpriv, over loopback), then
# clients on another host (tests/support/netns-host.sh: two hosts of their
# own joined by a veth link, the app listening on every address). The jobs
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
# 5. A subscription's events, renewal and cancellation are its user's and
#    the owner's; its events name only the user's own jobs.
# 6. With a PAM service (the printer host's own, taking any password), a
#    remote client logged in over TLS as a member of admin-group acts as
#    the owner, one logged in as another user does not, and one not logged
#    in is asked to.
#
# Needs root (setpriv, network namespaces); skips (77) without it, and
# skips the other host when it cannot be built here.
#
#   app_access.sh BUILD_DIR
name=app_access
. "$(dirname "$0")/lib.sh"
. "$source_dir/tests/support/netns-host.sh"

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

# Where the clients are: set by each run below.
#   owner_base     the printers' URIs as the owner reaches them
#   stranger_base  ... and as the strangers do
#   stranger_as    the command that runs a stranger's ipptool
#   at             where the strangers are, for the messages
# ipp_as (lib.sh) runs the owner's, which also makes and reads the jobs.
owner_base='' stranger_base='' stranger_as='' at=''

# client WHO PRINTER FILE NAME=VALUE...: lib.sh's ipp as one of the clients.
client() (
  who=$1 printer=$2 file=$3
  shift 3
  case $who in
    owner) ipp "$owner_base/$printer" "$file" requester=carol "$@" ;;
    alice | mallory) ipp_as=$stranger_as ipp "$stranger_base/$printer" "$file" "requester=$who" "$@" ;;
    nameless) tests_app=$nameless_dir ipp_as=$stranger_as ipp "$stranger_base/$printer" "$file" "$@" ;;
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

# new_job PRINTER held|pending|created TITLE [USER]: a job of USER's
# (alice's), made by the owner on her behalf; prints its id.
new_job() {
  case $2 in
    held) report=$(ipp "$owner_base/$1" app_access-submit.test "requester=${4:-alice}" "title=$3" "doc=$doc" format=image/pwg-raster hold=indefinite) ;;
    pending) report=$(ipp "$owner_base/$1" app_access-submit.test "requester=${4:-alice}" "title=$3" "doc=$doc" format=image/pwg-raster hold=no-hold) ;;
    created) report=$(ipp "$owner_base/$1" app_access-create.test "requester=${4:-alice}" "title=$3") ;;
  esac || { echo "$report" >&2; fail "the owner could not make a $2 job on $1"; }
  echo "$report" | attr job-id
}
state() { job_state "$owner_base/$1" "$2"; }
processing() { [ "$(state "$1" "$2")" = processing ]; }
not_processing() { ! processing "$@"; }
# What a refused request must leave as it was: the printer's state and its
# jobs' states.
world() {
  ipp "$owner_base/jobs" app_access-printer.test requester=carol | grep ' = '
  ipp "$owner_base/jobs" get-jobs.test which=not-completed | grep -e 'job-id ' -e 'job-state '
}

# job_ops: 1. the job operations.
job_ops() {
  while read -r op fixture owner alice mallory nameless; do
    for who in owner alice mallory nameless; do
      eval "expect=\$$who"
      job=$(new_job jobs "$fixture" alice-report)
      before=$(state jobs "$job")
      case $op in
        Send-Document) report=$(client "$who" jobs app_access-send.test "job=$job" "doc=$doc" format=image/pwg-raster) ;;
        *) report=$(client "$who" jobs app_access-job-op.test "op=$op" "job=$job") ;;
      esac
      got=$(status_of "$report")
      after=$(state jobs "$job")
      if [ "$got" != "$(status_name "$expect")" ]; then
        problem "$at$who: $op of alice's $fixture job $job answered $got, not $(status_name "$expect")"
      elif [ "$expect" = ok ] && [ "$after" = "$before" ]; then
        problem "$at$who: $op of alice's $fixture job $job answered $got, yet the job is still $after"
      elif [ "$expect" != ok ] && [ "$after" != "$before" ]; then
        problem "$at$who: $op of alice's $fixture job $job answered $got, yet the job went from $before to $after"
      else
        say "$at$who: $op of alice's $fixture job: $got ($before -> $after)"
      fi
    done
  done <<TABLE
Cancel-Job held ok ok forbidden forbidden
Release-Job held ok ok forbidden forbidden
Hold-Job pending ok ok forbidden forbidden
Send-Document created ok ok forbidden forbidden
Set-Job-Attributes held unsupported unsupported forbidden forbidden
TABLE
}

# current_job: 2. Cancel-Current-Job.
current_job() {
  current=''
  for who in mallory nameless alice owner; do
    if [ -z "$current" ] || ! processing current "$current"; then
      current=$(new_job current pending alice-current)
      wait_for 30 processing current "$current" ||
        fail "job $current on a printer whose device never answers is $(state current "$current"), not processing"
    fi
    report=$(client "$who" current app_access-printer-op.test op=Cancel-Current-Job)
    got=$(status_of "$report")
    case $who in owner | alice) expect=successful-ok ;; *) expect=client-error-forbidden ;; esac
    [ "$expect" != successful-ok ] || wait_for 20 not_processing current "$current"
    after=$(state current "$current")
    if [ "$got" != "$expect" ]; then
      problem "$at$who: Cancel-Current-Job of alice's job $current answered $got, not $expect"
    elif [ "$expect" = successful-ok ] && [ "$after" != canceled ]; then
      problem "$at$who: Cancel-Current-Job answered $got, yet alice's job $current is $after"
    elif [ "$expect" != successful-ok ] && [ "$after" != processing ]; then
      problem "$at$who: Cancel-Current-Job answered $got, yet alice's job $current is $after"
    else
      say "$at$who: Cancel-Current-Job of alice's job: $got (job $after)"
    fi
  done
}

# printer_op WHO OP EXPECT: EXPECT ok changes the printer or its jobs;
# anything else leaves them as they were.
printer_op() {
  before=$(world)
  report=$(client "$1" jobs app_access-printer-op.test "op=$2")
  got=$(status_of "$report")
  after=$(world)
  if [ "$got" != "$(status_name "$3")" ]; then
    problem "$at$1: $2 answered $got, not $(status_name "$3")"
  elif [ "$3" = ok ] && [ "$2" != Identify-Printer ] && [ "$after" = "$before" ]; then
    problem "$at$1: $2 answered $got, yet nothing changed"
  elif [ "$3" != ok ] && [ "$after" != "$before" ]; then
    problem "$at$1: $2 answered $got, yet the printer or its jobs changed: $(echo "$before" | tr -s ' \n' ' ') -> $(echo "$after" | tr -s ' \n' ' ')"
  else
    say "$at$1: $2: $got"
  fi
}
strangers() {  # strangers OP: refused to all but the owner
  for who in alice mallory nameless; do printer_op "$who" "$1" forbidden; done
}
# printer_ops: 3. the printer operations.
printer_ops() {
  new_job jobs held alice-kept >/dev/null
  for op in Disable-Printer Pause-Printer Hold-New-Jobs Cancel-Jobs Cancel-My-Jobs Purge-Jobs; do
    strangers "$op"
  done
  for pair in Disable-Printer:Enable-Printer Pause-Printer:Resume-Printer Hold-New-Jobs:Release-Held-New-Jobs; do
    printer_op owner "${pair%:*}" ok
    strangers "${pair#*:}"
    printer_op owner "${pair#*:}" ok
  done
  for who in owner alice mallory nameless; do printer_op "$who" Identify-Printer ok; done
}

# names NAME...: each NAME (a job-name or user name) in $report or not
# ($shown: yes or no), for $who's $what.
names() {
  for n in "$@"; do
    case $(echo "$report" | grep -c -e "job-name ([^)]*) = $n\$" -e "job-originating-user-name ([^)]*) = $n\$") in
      0) [ "$shown" = no ] || problem "$at$who: $what does not show $n" ;;
      *) [ "$shown" = yes ] || problem "$at$who: $what shows $n" ;;
    esac
  done
}
lists() {  # lists ATTR VALUE: $report shows ATTR = VALUE
  echo "$report" | grep -q "$1 ([^)]*) = $2\$"
}
get_jobs() {  # get_jobs WHO MY-JOBS ATTRS (besides the names)
  who=$1 what="Get-Jobs (my-jobs $2, requested-attributes job-name,job-originating-user-name,$3)"
  report=$(client "$1" jobs app_access-get-jobs.test "mine=$2" "attrs=$3") ||
    problem "$at$who: $what failed: $(echo "$report" | tail -n 3)"
}
subscribe() {  # subscribe WHO: prints the subscription's id
  report=$(client "$1" jobs app_access-subscribe.test) ||
    { echo "$report" >&2; fail "$at$1 could not subscribe to the printer's events"; }
  echo "$report" | attr notify-subscription-id
}
# names_shown: 4. what Get-Jobs, Get-Job-Attributes and (5.) the events of a
# subscription show; 5. who may read, renew and cancel a subscription.
names_shown() {
  alice_sub=$(subscribe alice)
  mallory_sub=$(subscribe mallory)
  bob=$(new_job jobs held bob-payroll bob)
  mine=$(new_job jobs held alice-report)

  get_jobs owner false job-id
  shown=yes names bob-payroll bob alice-report alice
  get_jobs alice false job-id
  shown=yes names alice-report alice
  shown=no names bob-payroll bob
  get_jobs alice true job-id
  shown=yes names alice-report alice
  shown=no names bob-payroll bob
  ! lists job-id "$bob" || problem "${at}alice: $what lists bob's job $bob"
  get_jobs alice false job-state
  shown=yes names alice-report alice
  shown=no names bob-payroll bob
  ! echo "$report" | grep -q 'job-id (' || problem "${at}alice: $what answers job-id, which was not asked for"
  for who in mallory nameless; do
    for attrs in job-id all; do
      get_jobs "$who" false "$attrs"
      shown=no names bob-payroll bob alice-report alice
      lists job-id "$bob" || problem "$at$who: $what does not list bob's job $bob"
    done
  done
  while read -r who job shows hides; do
    what="Get-Job-Attributes of job $job"
    report=$(client "$who" jobs app_access-job-names.test "job=$job") ||
      problem "$at$who: $what failed: $(echo "$report" | tail -n 3)"
    echo "$report" | grep -q 'job-state (' || problem "$at$who: $what does not show the job's state"
    [ "$shows" = - ] || shown=yes names "$shows"
    [ "$hides" = - ] || shown=no names "$hides"
  done <<TABLE
owner $bob bob-payroll -
alice $mine alice-report -
alice $bob - bob-payroll
mallory $mine - alice-report
nameless $bob - bob-payroll
TABLE

  # The job-created events of bob's and alice's jobs.
  while read -r who sub expect; do
    what="Get-Notifications of subscription $sub"
    report=$(client "$who" jobs app_access-notifications.test "sub=$sub")
    got=$(status_of "$report")
    # PAPPL 1.3.1 sends every event with an empty notify-subscription-uuid,
    # which ipptool takes for a bad answer: there are events, so PAPPL said
    # successful-ok.
    ! echo "$report" | grep -q 'notify-subscription-uuid": Bad URI value ""' || got=successful-ok
    if [ "$got" != "$(status_name "$expect")" ]; then
      problem "$at$who: $what answered $got, not $(status_name "$expect")"
      continue
    fi
    [ "$expect" = ok ] || { say "$at$who: $what: $got"; continue; }
    lists notify-job-id "$bob" && lists notify-job-id "$mine" ||
      problem "$at$who: $what has no events of jobs $bob and $mine: $(echo "$report" | tail -n 6)"
    case $who in
      owner) shown=yes names bob-payroll bob alice-report alice ;;
      alice) shown=yes names alice-report alice; shown=no names bob-payroll bob ;;
      *) shown=no names bob-payroll bob alice-report alice ;;
    esac
    say "$at$who: $what: $got"
  done <<TABLE
alice $alice_sub ok
owner $alice_sub ok
mallory $mallory_sub ok
mallory $alice_sub forbidden
nameless $alice_sub forbidden
TABLE
  while read -r who op sub expect; do
    report=$(client "$who" jobs app_access-subscription-op.test "op=$op" "sub=$sub")
    got=$(status_of "$report")
    if [ "$got" != "$(status_name "$expect")" ]; then
      problem "$at$who: $op of subscription $sub answered $got, not $(status_name "$expect")"
    else
      say "$at$who: $op of subscription $sub: $got"
    fi
  done <<TABLE
mallory Renew-Subscription $alice_sub forbidden
mallory Cancel-Subscription $alice_sub forbidden
nameless Cancel-Subscription $alice_sub forbidden
alice Renew-Subscription $alice_sub ok
alice Cancel-Subscription $alice_sub ok
owner Cancel-Subscription $mallory_sub ok
TABLE
}

checks() {
  # The printer's first job never ends: the rest wait.
  blocker=$(new_job jobs pending alice-first)
  wait_for 30 processing jobs "$blocker" ||
    fail "job $blocker on a printer whose device never answers is $(state jobs "$blocker"), not processing"
  job_ops
  current_job
  printer_ops
  names_shown
}

# --- another user of this computer -------------------------------------------

start_app "$scratch/app"
dead=socket://127.0.0.1:9
add_printer_uri jobs "$dead"
add_printer_uri current "$dead"
for need in "$tests_app/app_access-job-op.test" "$nameless_dir/app_access-job-op.test" "$doc"; do
  as_nobody test -r "$need" || skip "nobody cannot read $need (a directory above it is closed to other users)"
done
owner_base=ipp://localhost:$app_port/ipp/print stranger_base=$owner_base stranger_as=as_nobody at='[another user] '
checks
stop_app

# --- clients on another host ---------------------------------------------------

remote_wrapper='' remote_pid=''
stop_remote() {
  [ -n "$remote_pid" ] || return 0
  kill -TERM "$remote_pid" 2>/dev/null
  wait_for 15 eval '! kill -0 "$remote_pid" 2>/dev/null' || kill -KILL "$remote_pid" 2>/dev/null
  wait "$remote_wrapper" 2>/dev/null
  remote_pid=''
}
remote_answers() {
  kill -0 "$remote_pid" 2>/dev/null || return 0
  nh_run printer timeout 5 curl -s -o /dev/null "http://localhost:$remote_port/" </dev/null 2>/dev/null
}
# start_remote DIR PORT [-o OPTION...]: the app on the printer host, on
# every address, with printers jobs and current; the owner's requests go
# to its loopback from then on.
start_remote() {
  app_dir=$1 remote_port=$2  # app_dir: for show_logs
  shift 2
  mkdir -p "$app_dir/spool"
  nh_run printer env HOME="$app_dir" TMPDIR="$app_dir" XDG_RUNTIME_DIR="$app_dir" XDG_CONFIG_HOME="$app_dir" \
    VK208_FILTER="$build/filter/rastertovk208" VK208_PPD="$source_dir/ppd/vk208.ppd" \
    "$app_bin" server -o 'listen-hostname=*' -o "server-port=$remote_port" -o "state-file=$app_dir/vk208-printer-app.state" \
    -o "spool-directory=$app_dir/spool" -o "log-file=$app_dir/vk208-printer-app.log" -o log-level=info "$@" \
    </dev/null >"$app_dir.out" 2>&1 &
  remote_wrapper=$!
  remote_pid=$(nh_started printer "$remote_wrapper") || fail "the app did not start on the printer host"
  wait_for 60 remote_answers && kill -0 "$remote_pid" 2>/dev/null ||
    fail "the app on the printer host did not answer within 60 s"
  for printer in jobs current; do
    nh_run printer env HOME="$app_dir" TMPDIR="$app_dir" SNAP_COMMON="$app_dir" XDG_RUNTIME_DIR="$app_dir" timeout 30 \
      "$app_bin" add -d "$printer" -v "$dead" -m vk208 >"$app_dir-add-$printer.log" 2>&1 ||
      { cat "$app_dir-add-$printer.log" >&2; fail "adding printer $printer on the printer host failed"; }
  done
  say "app (pid $remote_pid) on host vk208-printer, port $remote_port${*:+ with $*}"
  ipp_as='nh_run printer' owner_base=ipp://localhost:$remote_port/ipp/print
}

why=$(nh_available)
if [ -n "$why" ]; then
  say "SKIP (clients on another host): $why"
else
  net_cleanup() {
    status=$?
    stop_remote
    nh_cleanup
    (exit $status)
    cleanup
  }
  trap net_cleanup EXIT
  # The printer host's own PAM service (in its private /etc/pam.d) takes
  # any password: with it, a remote client logs in as any user.
  cp -a /etc/pam.d "$scratch/pam.d"
  printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$scratch/pam.d/vk208-access"
  nh_init "$scratch/hosts" "$source_dir"
  nh_host_start printer vk208-printer vk0 "mount --bind '$scratch/pam.d' /etc/pam.d" || fail "the printer host did not start"
  nh_host_start client vk208-client vk0 || fail "the client host did not start"
  nh_link printer client vk0 || fail "no veth link between the hosts"
  nh_addr printer vk0 10.208.9.1/24 fd20:9::1/64 || fail "cannot address the printer host"
  nh_addr client vk0 10.208.9.2/24 fd20:9::2/64 || fail "cannot address the client host"
  nh_host_up printer || fail "the printer host's D-Bus and Avahi did not start"
  nh_host_up client || fail "the client host's D-Bus and Avahi did not start"

  start_remote "$scratch/remote" 8208
  stranger_base=ipp://10.208.9.1:8208/ipp/print stranger_as='nh_run client' at='[another host] '
  checks
  stop_remote

  # 6. With a PAM service, a remote client logs in (over TLS) to act as
  #    the owner; admin-group root: root administers, nobody is a user who
  #    logged in. Without a login the client is asked for one (PAPPL does
  #    so for a job's own user too). (A user who logged in cannot act on
  #    their own job: PAPPL 1.3.1 keeps the login's name only when the
  #    printer has a print group.)
  start_remote "$scratch/pam" 8209 -o auth-service=vk208-access -o admin-group=root
  # PAPPL asks a loopback TCP client to log in too (and would then name
  # the owner's jobs after the login): the owner uses the domain socket.
  owner_base=ipp://$(echo "$app_dir/vk208-printer-app.sock" | sed 's|/|%2F|g')/ipp/print
  at='[PAM login] '
  while read -r login requester op job_user expect; do
    job='' what=$op
    if [ "$job_user" != - ]; then
      job=$(new_job jobs held report "$job_user")
      what="$op of $job_user's job $job"
    fi
    before=$(world)
    case $login in -) uri=ipps://10.208.9.1:8209/ipp/print/jobs ;; *) uri=ipps://$login:any@10.208.9.1:8209/ipp/print/jobs ;; esac
    if [ -n "$job" ]; then
      report=$(ipp_as='nh_run client' ipp "$uri" app_access-job-op.test "op=$op" "job=$job" "requester=$requester")
    else
      report=$(ipp_as='nh_run client' ipp "$uri" app_access-printer-op.test "op=$op" "requester=$requester")
    fi
    got=$(status_of "$report")
    after=$(world)
    who="login ${login#-}"
    [ "$login" != - ] || who="no login"
    if [ "$got" != "$(status_name "$expect")" ]; then
      problem "$at$who, requesting-user-name $requester: $what answered $got, not $(status_name "$expect"): $(echo "$report" | grep -m 1 'status-code =')"
    elif [ "$expect" = ok ] && [ "$after" = "$before" ]; then
      problem "$at$who, requesting-user-name $requester: $what answered $got, yet nothing changed"
    elif [ "$expect" != ok ] && [ "$after" != "$before" ]; then
      problem "$at$who, requesting-user-name $requester: $what answered $got, yet the printer or its jobs changed"
    else
      say "$at$who, requesting-user-name $requester: $what: $got"
    fi
  done <<TABLE
- root Disable-Printer - client-error-not-authenticated
nobody nobody Disable-Printer - forbidden
root nobody Disable-Printer - ok
root nobody Enable-Printer - ok
- nobody Cancel-Job nobody client-error-not-authenticated
nobody nobody Cancel-Job alice forbidden
root nobody Cancel-Job alice ok
TABLE
fi

[ -z "$problems" ] || fail "$problems"
say "ok"
