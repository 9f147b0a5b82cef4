#!/bin/sh
# The Printer Application on a network of two hosts, run as its systemd unit
# runs it. A printer host and a client host (tests/support/netns-host.sh:
# network, UTS, PID and mount namespaces of their own, a private /run,
# /var/tmp and /Users, their own D-Bus and Avahi, joined by a veth link with
# IPv4 10.208.8.0/24 and IPv6 fd20:8::/64). On the printer host the app runs
# as the unit's user with the unit's ExecStart options (state, spool and log
# moved to a scratch directory), and its printers are added while it runs
# with the app's own `add` sub-command. From the client host:
#
# 1. DNS-SD: avahi-browse and ippfind find `vk208` as _ipp._tcp and
#    _ipps._tcp with the _print and _universal subtypes, and its TXT records
#    carry what driverless clients read (TLS in both, as the ipp: port
#    upgrades to TLS, which a client's upgrade proves; no claim of a
#    certification the printer lacks); the
#    printers added while the app runs are advertised and report their
#    printer-id.
# 2. Get-Printer-Attributes answers on every address the records resolve
#    to, IPv4 and IPv6.
# 3. A PDF printed through a CUPS temporary driverless queue, through an
#    `lpadmin -m everywhere` queue on the printer's dnssd URI, and straight
#    over IPP with no job attributes gives the same printer stream, byte for
#    byte.
# 4. What a visitor from the client sees (over IPv4, IPv6 and TLS): the
#    status pages and the job list, with no form and no link to a page that
#    refuses it; the jobs without their names and owners; an
#    administrative page refusing it with a page in its language (German).
#    With an auth service (a second server), the links to the
#    administrative pages stay, and those pages ask for a login over TLS.
# 5. Every administrative request -- web pages and forms, the log, the
#    printer page's actions, IPP's administrative operations -- is refused
#    from the client (over IPv4 and IPv6) with the state unchanged, and the
#    same request from the printer host's loopback succeeds.
# 6. A printer deleted while the app runs is withdrawn from DNS-SD at once.
#
# Needs root (network namespaces); skips (77) without it or without the
# tools tools/install-deps.sh installs for it.
#
#   app_network.sh BUILD_DIR
name=app_network
. "$(dirname "$0")/lib.sh"
. "$source_dir/tests/support/netns-host.sh"

why=$(nh_available)
[ -z "$why" ] || skip "$why"
for program in curl cupsd lpadmin lpinfo lpstat lp cups-config ippfind; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is not installed (tools/install-deps.sh installs it)"
done

unit=$source_dir/app/vk208-printer-app.service
doc=$source_dir/tests/fixtures/docs/text-page.pdf
ipptool_dir=/usr/share/cups/ipptool
printer_v4=10.208.8.1 client_v4=10.208.8.2
printer_v6=fd20:8::1 client_v6=fd20:8::2
printer_host=vk208-printer client_host=vk208-client
link=vk0
password=Vk208net0

# within SECONDS COMMAND...: COMMAND again until it succeeds, for SECONDS
# of wall-clock time (the commands here take their own time: a browse
# waits for the network's answers).
within() {
  within_end=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$within_end" ] || return 1
    sleep 0.2
  done
}

# --- the unit --------------------------------------------------------------

unit_value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
unit_user=$(unit_value User)
unit_group=$(unit_value Group)
[ -n "$unit_user" ] || unit_user=root
[ -n "$unit_group" ] || unit_group=$(id -gn "$unit_user")
id "$unit_user" >/dev/null 2>&1 || skip "the unit's user $unit_user does not exist here"
# ExecStart with its continuation lines joined.
exec_start=$(awk '/^ExecStart=./ { on = 1; line = "" }
  on { more = /\\$/; text = $0; sub(/\\$/, "", text); line = line " " text; if (!more) { print line; on = 0 } }' "$unit" |
  tail -n 1 | sed 's/^ *ExecStart=//')
[ -n "$exec_start" ] || fail "no ExecStart in $unit"

app_dir=$scratch/printer
app_home=$app_dir/home
mkdir -p "$app_dir/spool" "$app_home"
chown -R "$unit_user:$unit_group" "$app_dir"

# The server's options: the unit's, with the files it keeps moved here.
set -f
# shellcheck disable=SC2086  # the command line is a word list
set -- $exec_start
set +f
case $1 in */vk208-printer-app) ;; *) fail "the unit's ExecStart runs $1, not vk208-printer-app" ;; esac
[ "${2:-}" = server ] || fail "the unit's ExecStart runs '${2:-}', not the server sub-command"
shift 2
options=''
port=8208
while [ $# -gt 0 ]; do
  case $1 in
    -o) option=${2:?"-o without a value in the unit's ExecStart"}; shift 2 ;;
    -o*) option=${1#-o}; shift ;;
    *) fail "the unit's ExecStart has '$1', which this test does not know" ;;
  esac
  case $option in
    state-file=* | spool-directory=* | log-file=*) continue ;;
    server-port=*) port=${option#server-port=} ;;
  esac
  options="$options -o '$option'"
done
options="$options -o 'state-file=$app_dir/vk208-printer-app.state' -o 'spool-directory=$app_dir/spool'"
options="$options -o 'log-file=$app_dir/vk208-printer-app.log'"
# The printers print into files of the scratch directory (the installed
# service takes no file: device).
options="$options -o 'file-device-directory=$app_dir'"

# The app and its sub-commands as the unit's user, with the environment of
# try-printer-app.sh; used as `nh_run printer setpriv ... sh as-user.sh ARGS`.
cat >"$scratch/as-user.sh" <<EOF
exec env HOME='$app_home' TMPDIR='$app_dir' XDG_RUNTIME_DIR='$app_dir' XDG_CONFIG_HOME='$app_home' \\
  VK208_FILTER='$build/filter/rastertovk208' VK208_PPD='$source_dir/ppd/vk208.ppd' '$app_bin' "\$@"
EOF
as_user() {
  nh_run printer timeout 60 setpriv --reuid "$unit_user" --regid "$unit_group" --init-groups \
    sh "$scratch/as-user.sh" "$@"
}

# The unit's user runs what the build tree holds.
reach="test -x '$app_bin' && test -x '$build/filter/rastertovk208' && test -r '$source_dir/ppd/vk208.ppd' && test -r '$source_dir/app/lsan.supp' && test -x '$scratch'"
setpriv --reuid "$unit_user" --regid "$unit_group" --init-groups sh -c "$reach" 2>/dev/null ||
  skip "the unit's user $unit_user cannot reach the build tree ($build) or the source tree ($source_dir)"

# --- the hosts -------------------------------------------------------------

app_wrapper='' app_pid='' client_cupsd_wrapper='' client_cupsd_pid='' auth_wrapper='' auth_pid=''
stop_pid() {  # stop_pid PID WRAPPER: TERM, a bounded wait, then KILL
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null
  n=0
  while kill -0 "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -lt 150 ] || { kill -KILL "$1" 2>/dev/null; break; }
    sleep 0.1
  done
  [ -z "$2" ] || wait "$2" 2>/dev/null
}
net_cleanup() {
  status=$?
  stop_pid "$client_cupsd_pid" "$client_cupsd_wrapper"
  stop_pid "$app_pid" "$app_wrapper"
  stop_pid "$auth_pid" "$auth_wrapper"
  nh_cleanup
  (exit $status)
  cleanup
}
trap net_cleanup EXIT

net_fail() {
  for host in printer client; do nh_host_log "$host" >&2; done
  fail "$@"
}

nh_init "$scratch/hosts" "$source_dir"
# The printer host's own PAM service (in its private /etc/pam.d) takes any
# password, for the server with an auth service.
cp -a /etc/pam.d "$scratch/pam.d"
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$scratch/pam.d/vk208-net"
nh_host_start printer "$printer_host" "$link" "mount --bind '$scratch/pam.d' /etc/pam.d" ||
  fail "the printer host did not start"
nh_host_start client "$client_host" "$link" || fail "the client host did not start"
nh_link printer client "$link" || fail "no veth link between the hosts"
nh_addr printer "$link" "$printer_v4/24" "$printer_v6/64" || fail "cannot address the printer host"
nh_addr client "$link" "$client_v4/24" "$client_v6/64" || fail "cannot address the client host"
nh_host_up printer || fail "the printer host's D-Bus and Avahi did not start"
nh_host_up client || fail "the client host's D-Bus and Avahi did not start"
say "hosts $printer_host ($printer_v4, $printer_v6) and $client_host ($client_v4, $client_v6) up"

# --- the app ---------------------------------------------------------------

http_code() {  # http_code HOST URL [CURL OPTIONS...]: the status; the body in $http_body
  host=$1 url=$2
  shift 2
  nh_run "$host" timeout 20 curl -sk -o "$http_body" -w '%{http_code}' "$@" "$url" </dev/null 2>/dev/null
}
http_body=$scratch/body
app_answers() {
  kill -0 "$app_pid" 2>/dev/null || return 0  # ended: the caller sees it
  [ "$(http_code printer "http://localhost:$port/")" = 200 ]
}

say "starting the app as $unit_user:$unit_group with the unit's options:$options"
eval "set -- $options"
nh_run printer setpriv --reuid "$unit_user" --regid "$unit_group" --init-groups sh "$scratch/as-user.sh" server "$@" \
  </dev/null >"$app_dir.out" 2>&1 &
app_wrapper=$!
app_pid=$(nh_started printer "$app_wrapper") || net_fail "the app did not start"
within 90 app_answers || net_fail "the app did not answer on the printer host's loopback port $port within 90 s"
kill -0 "$app_pid" 2>/dev/null || net_fail "the app ended at start"
say "app (pid $app_pid) answers on port $port"

local_uri=ipp://localhost:$port/ipp/print/vk208
for printer in vk208 second third; do
  : >"$app_dir/$printer.prn"
  chown "$unit_user:$unit_group" "$app_dir/$printer.prn"
  as_user add -d "$printer" -v "file://$app_dir/$printer.prn" -m vk208 >"$scratch/add-$printer.log" 2>&1 ||
    { cat "$scratch/add-$printer.log" >&2; net_fail "adding printer $printer with the add sub-command failed"; }
done
say "printers vk208, second and third added while the app runs"

# ipp_on HOST URI TEST [NAME=VALUE | IPPTOOL OPTION...]: ipptool in a host;
# the report on stdout, true when it passed.
ipp_on() {
  ipp_host=$1 ipp_uri=$2 ipp_file=$3
  shift 3
  for ipp_arg; do
    shift
    case $ipp_arg in
      -*) set -- "$@" "$ipp_arg" ;;
      *=*) set -- "$@" -d "$ipp_arg" ;;
      *) set -- "$@" "$ipp_arg" ;;
    esac
  done
  ipp_report=$(nh_run "$ipp_host" env HOME="$scratch/client-home" timeout 60 ipptool -T 20 -t "$@" "$ipp_uri" "$ipp_file" </dev/null 2>&1)
  ipp_status=$?
  echo "$ipp_report"
  [ "$ipp_status" -eq 0 ] && echo "$ipp_report" | grep -q '\[PASS\]'
}
mkdir -p "$scratch/client-home"

cat >"$scratch/printer.test" <<'EOF'
{
  NAME "Get-Printer-Attributes"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes printer-id,printer-uuid,color-supported,sides-supported
  STATUS successful-ok
  DISPLAY printer-id
  DISPLAY printer-uuid
  DISPLAY color-supported
  DISPLAY sides-supported
}
EOF
attrs=$(ipp_on printer "$local_uri" "$scratch/printer.test") ||
  { echo "$attrs" >&2; net_fail "Get-Printer-Attributes on the printer host's loopback failed"; }
printer_uuid=$(echo "$attrs" | attr printer-uuid)
color_supported=$(echo "$attrs" | attr color-supported)
sides_supported=$(echo "$attrs" | attr sides-supported)
# Each printer's id as the app keeps it, and as it reports it over IPP
# (Delete-Printer and the sub-commands name a printer by its printer-id).
saved_id() { sed -n "s/^<Printer .* id=\"\([0-9]*\)\" name=\"$1\" .*/\1/p" "$app_dir/vk208-printer-app.state"; }
saved_ids() { [ -n "$(saved_id third)" ]; }
within 10 saved_ids || net_fail "the app did not save its three printers in its state file within 10 s"
for printer in vk208 second third; do
  id=$(saved_id "$printer")
  reported=$(ipp_on printer "ipp://localhost:$port/ipp/print/$printer" "$scratch/printer.test" | attr printer-id)
  [ "$reported" = "$id" ] || problem "printer $printer, added while the app runs, reports printer-id $reported; its id is $id"
done
second_id=$(saved_id second)
third_id=$(saved_id third)

# --- 1. DNS-SD -------------------------------------------------------------

# browse TYPE OUT: avahi-browse on the client, resolved, parsable, raw types.
browse() { nh_run client timeout 20 avahi-browse -rtpk "$1" >"$2" 2>"$2.err"; }
# found_in OUT NAME: resolved over IPv4 and IPv6.
found_in() { grep -q "^=;$link;IPv4;$2;" "$1" && grep -q "^=;$link;IPv6;$2;" "$1"; }
browse_finds() { browse "$1" "$2" && found_in "$2" "$3"; }
mkdir -p "$scratch/dnssd"
# The first answer may take the announcements' time; after it, the others
# are in the client's cache or not there at all.
limit=30
for type in _ipp._tcp _ipps._tcp _print._sub._ipp._tcp _universal._sub._ipp._tcp _print._sub._ipps._tcp _universal._sub._ipps._tcp; do
  out=$scratch/dnssd/$type
  if within $limit browse_finds "$type" "$out" vk208; then
    say "DNS-SD: vk208 found as $type over IPv4 and IPv6"
  else
    cat "$out" "$out.err" >&2
    problem "DNS-SD: the client does not find vk208 as $type over both IPv4 and IPv6 within $limit s"
  fi
  limit=10
done
advertised=''
found_in "$scratch/dnssd/_ipp._tcp" vk208 && found_in "$scratch/dnssd/_ipps._tcp" vk208 && advertised=1
# The one the withdrawal check deletes must be there first.
second_advertised=''
if within $limit browse_finds _ipp._tcp "$scratch/dnssd/second" second; then
  say "DNS-SD: second, added while the app runs, found as _ipp._tcp"
  second_advertised=1
else
  problem "DNS-SD: the client does not find the printer second as _ipp._tcp within $limit s"
fi

# The records as a client sees them, and what clients read in them.
cat >"$scratch/txt.py" <<'EOF'
import re, sys

ipp_file, ipps_file, name, uuid, color, sides, port, host, addr_file = sys.argv[1:]
problems = []

def unescape(s):
    return re.sub(r'\\(\d{3}|.)', lambda m: chr(int(m.group(1), 8)) if m.group(1).isdigit() else m.group(1), s)

def records(path):
    found = []
    for line in open(path, encoding='utf-8', errors='replace'):
        f = line.rstrip('\n').split(';', 9)
        if len(f) == 10 and f[0] == '=' and unescape(f[3]) == name:
            items = [unescape(t) for t in re.findall(r'"((?:[^"\\]|\\.)*)"', f[9])]
            txt = dict(i.split('=', 1) if '=' in i else (i, None) for i in items)
            found.append(dict(proto=f[2], type=f[4], host=f[6], address=f[7], port=f[8], items=items, txt=txt))
    return found

expect_color = 'T' if color == 'true' else 'F'
expect_duplex = 'T' if 'two-sided' in sides else 'F'
booleans = ('Color', 'Duplex', 'Fax', 'Scan', 'Bind', 'Collate', 'Copies', 'PaperCustom', 'Punch', 'Sort', 'Staple', 'Transparent')
addresses = []
for label, path, scheme in (('_ipp._tcp', ipp_file, 'ipp'), ('_ipps._tcp', ipps_file, 'ipps')):
    recs = records(path)
    for r in recs:
        print('%s %s %s %s:%s %s' % (label, r['proto'], r['host'], r['address'], r['port'], ' '.join('"%s"' % i for i in r['items'])))
        addresses.append('%s %s %s' % (scheme, r['address'], r['port']))
    if not recs:
        problems.append('%s: no resolved record' % label)
        continue
    if any(r['items'] != recs[0]['items'] for r in recs):
        problems.append('%s: the IPv4 and IPv6 records carry different TXT records' % label)
    for r in recs:
        if r['host'] != host:
            problems.append('%s %s: host %s, not %s' % (label, r['proto'], r['host'], host))
        if r['port'] != port:
            problems.append('%s %s: port %s, not the unit\'s %s' % (label, r['proto'], r['port'], port))
    t = recs[0]['txt']
    def want(key, ok, what):
        if key not in t:
            problems.append('%s: no %s key' % (label, key))
        elif not ok(t[key] or ''):
            problems.append('%s: %s=%s, not %s' % (label, key, t[key], what))
    want('txtvers', lambda v: v == '1', '1')
    want('qtotal', lambda v: v == '1', '1')
    want('rp', lambda v: v == 'ipp/print/' + name, 'ipp/print/' + name)
    want('ty', lambda v: v != '', 'a make and model')
    want('pdl', lambda v: {'image/pwg-raster', 'application/pdf'} <= set(v.split(',')), 'a list with image/pwg-raster and application/pdf')
    want('URF', lambda v: v.startswith('V1.') and 'RS300' in v.split(','), 'Apple raster at 300 dpi (V1.x,...,RS300)')
    want('Color', lambda v: v == expect_color, expect_color + ' (color-supported is %s)' % color)
    want('Duplex', lambda v: v == expect_duplex, expect_duplex + ' (sides-supported is %s)' % sides)
    want('UUID', lambda v: v.lower() == uuid.lower(), uuid + ' (printer-uuid)')
    want('kind', lambda v: v != '' and set(v.split(',')) <= {'document', 'envelope', 'label', 'large-format', 'photo', 'postcard', 'receipt', 'roll'}, 'a list of printer-kind keywords')
    for key in booleans:
        if key in t and t[key] not in ('T', 'F'):
            problems.append('%s: %s=%s, not T or F' % (label, key, t[key]))
    if 'priority' in t and not (t['priority'] or '').isdigit():
        problems.append('%s: priority=%s, not a number' % (label, t['priority']))
    if 'adminurl' in t and not re.match(r'https?://[^/]+/%s/?$' % re.escape(name), t['adminurl'] or ''):
        problems.append('%s: adminurl=%s, not the printer\'s web page' % (label, t['adminurl']))
    # On _ipp._tcp too: the ipp: port upgrades a connection to TLS.
    want('TLS', lambda v: re.fullmatch(r'1\.[0-3]', v) is not None, 'a TLS version (1.2, 1.3)')
    if 'mopria-certified' in t:
        problems.append('%s: mopria-certified=%s, a certification this printer does not have' % (label, t['mopria-certified']))
with open(addr_file, 'w') as out:
    out.write('\n'.join(sorted(set(addresses))) + '\n')
for p in problems:
    print('PROBLEM ' + p)
sys.exit(1 if problems else 0)
EOF
if [ -n "$advertised" ]; then
  say "DNS-SD records of vk208 as the client resolves them:"
  python3 "$scratch/txt.py" "$scratch/dnssd/_ipp._tcp" "$scratch/dnssd/_ipps._tcp" vk208 "${printer_uuid#urn:uuid:}" \
    "$color_supported" "$sides_supported" "$port" "$printer_host.local" "$scratch/addresses" >"$scratch/txt.out" 2>&1
  grep -v '^PROBLEM ' "$scratch/txt.out" | sed 's/^/  /'
  sed -n 's/^PROBLEM //p' "$scratch/txt.out" >"$scratch/txt.problems"
  while read -r line; do problem "TXT record: $line"; done <"$scratch/txt.problems"
else
  say "vk208 is not advertised: no records to read; the checks below use the printer host's addresses instead"
  printf 'ipp %s %s\n' "$printer_v4" "$port" "$printer_v6" "$port" >"$scratch/addresses"
fi

ippfind_out=$(nh_run client timeout 30 ippfind -T 8 _ipp._tcp _ipps._tcp --name '^vk208$' 2>&1)
say "ippfind finds: $(echo "$ippfind_out" | tr '\n' ' ')"
for scheme in ipp ipps; do
  echo "$ippfind_out" | grep -qx "$scheme://$printer_host.local:$port/ipp/print/vk208" ||
    problem "ippfind does not list $scheme://$printer_host.local:$port/ipp/print/vk208"
done

# --- 2. every advertised address answers -------------------------------------

# Over TLS a client names the host: libcups 2.4 sends an IPv6 literal as the
# TLS server name, which TLS forbids and GnuTLS servers refuse, so ipps://
# goes to the IPv4 addresses and to the records' host name.
families=''
uris="ipps://$printer_host.local:$port/ipp/print/vk208"
while read -r scheme address record_port; do
  [ -n "$scheme" ] || continue
  case $address in
    *:*) families="$families v6"; uris="$uris ipp://[$address]:$record_port/ipp/print/vk208" ;;
    *) families="$families v4"; uris="$uris $scheme://$address:$record_port/ipp/print/vk208" ;;
  esac
done <"$scratch/addresses"
for uri in $(echo "$uris" | tr ' ' '\n' | sort -u); do
  if report=$(ipp_on client "$uri" "$ipptool_dir/get-printer-attributes.test"); then
    say "Get-Printer-Attributes answers at $uri"
  else
    echo "$report" | tail -n 15 >&2
    problem "Get-Printer-Attributes from the client fails at $uri"
  fi
done
# TLS=1.2 on _ipp._tcp says the ipp: port upgrades: a client asks it to.
if report=$(ipp_on client "ipp://$printer_host.local:$port/ipp/print/vk208" "$ipptool_dir/get-printer-attributes.test" -E); then
  say "the ipp: port upgrades a client's connection to TLS (ipptool -E)"
else
  echo "$report" | tail -n 15 >&2
  problem "Get-Printer-Attributes after a TLS upgrade on the ipp: port fails"
fi
case $families in *v4*) ;; *) problem "the records resolve to no IPv4 address" ;; esac
case $families in *v6*) ;; *) problem "the records resolve to no IPv6 address" ;; esac
for address in $printer_v4 $printer_v6; do
  grep -q " $address " "$scratch/addresses" || problem "the records never resolve to the printer host's address $address"
done

# --- 3. one document, three ways, one stream ----------------------------------

cupsd_root=$scratch/cups
mkdir -p "$cupsd_root/conf" "$cupsd_root/spool/tmp" "$cupsd_root/cache" "$cupsd_root/state" "$cupsd_root/log"
chmod 0777 "$cupsd_root/log"
cupsd_port=631
write_cupsd_conf "$cupsd_root" "$cupsd_port" "$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)" \
  "$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)"
nh_run client cupsd -f -c "$cupsd_root/conf/cupsd.conf" -s "$cupsd_root/conf/cups-files.conf" \
  </dev/null >>"$cupsd_root/log/cupsd.out" 2>&1 &
client_cupsd_wrapper=$!
client_cupsd_pid=$(nh_started client "$client_cupsd_wrapper") || net_fail "cupsd did not start on the client host"
client_cupsd_up() { [ "$(http_code client "http://127.0.0.1:$cupsd_port/")" != 000 ]; }
within 30 client_cupsd_up || net_fail "the client's cupsd does not answer on port $cupsd_port"
say "cupsd (pid $client_cupsd_pid) on the client host"
cups_on_client() { nh_run client env CUPS_SERVER="127.0.0.1:$cupsd_port" HOME="$scratch/client-home" timeout 60 "$@"; }

last_app_job() {
  ipp_on printer "$local_uri" "$tests_app/get-jobs.test" which=all | sed -n 's/^ *job-id (integer) = //p' | sort -n | tail -n 1
}
job_done_on() {  # job_done_on HOST URI JOB
  case $(ipp_on "$1" "$2" "$tests_app/job-attrs.test" "job=$3" | attr job-state) in
    7 | 8 | 9 | canceled | aborted | completed) return 0 ;; *) return 1 ;;
  esac
}
app_job_after() {
  job=$(last_app_job)
  [ -n "$job" ] && [ "$job" -gt "$1" ] 2>/dev/null
}
# printed_stream LABEL BEFORE: waits for the app's job after job BEFORE to
# end, completed, and keeps what the device got as $scratch/stream-LABEL.
printed_stream() {
  within 120 app_job_after "$2" || { problem "($1) no job reached the app within 120 s"; return 1; }
  app_job=$(last_app_job)
  within 180 job_done_on printer "$local_uri" "$app_job" ||
    { problem "($1) the app's job $app_job did not end within 180 s"; return 1; }
  final=$(ipp_on printer "$local_uri" "$tests_app/job-attrs.test" "job=$app_job")
  final_state=$(state_number "$(echo "$final" | attr job-state)")
  [ "$final_state" = 9 ] ||
    { echo "$final" >&2; problem "($1) the app's job $app_job ended in state $final_state, not completed"; return 1; }
  cp "$app_dir/vk208.prn" "$scratch/stream-$1"
  say "($1) app job $app_job completed: $(wc -c <"$scratch/stream-$1") bytes, $(pages_of "$scratch/stream-$1") page(s)"
}
# cups_job QUEUE LP_OUTPUT: the cupsd job's id from lp's answer.
cups_job() { echo "$2" | sed -n "s/^request id is $1-\([0-9]*\) .*/\1/p"; }
wait_cups_job() {
  within 180 job_done_on client "ipp://127.0.0.1:$cupsd_port/printers/$1" "$2" ||
    problem "the client's cupsd job $1-$2 did not end within 180 s"
}

if [ -n "$advertised" ]; then
  dnssd_uri=''
  lpinfo_finds() {
    dnssd_uri=$(cups_on_client lpinfo --include-schemes dnssd -v 2>/dev/null | sed -n 's|^network \(dnssd://vk208\._ipp\._tcp\.local/.*\)|\1|p' | head -n 1)
    [ -n "$dnssd_uri" ]
  }
  if within 60 lpinfo_finds; then say "lpinfo lists $dnssd_uri"; else problem "lpinfo --include-schemes dnssd -v does not list vk208's _ipp._tcp URI"; fi
  lpstat_lists() { cups_on_client lpstat -e 2>/dev/null | grep -qx vk208; }
  if within 60 lpstat_lists; then say "lpstat -e lists vk208"; else problem "lpstat -e does not list the DNS-SD destination vk208"; fi

  # (a) the temporary queue CUPS makes for a DNS-SD printer.
  before=$(last_app_job)
  if submitted=$(cups_on_client lp -d vk208 "$doc" 2>&1) && job=$(cups_job vk208 "$submitted") && [ -n "$job" ]; then
    printed_stream a "${before:-0}"
    wait_cups_job vk208 "$job"
  else
    problem "(a) lp -d vk208 through the temporary queue failed: $submitted"
  fi

  # (b) a permanent IPP Everywhere queue on the dnssd URI.
  before=$(last_app_job)
  if [ -z "$dnssd_uri" ]; then
    problem "(b) no dnssd URI to make a queue on"
  elif ! lpadmin_out=$(cups_on_client lpadmin -p ev -E -v "$dnssd_uri" -m everywhere 2>&1); then
    problem "(b) lpadmin -p ev -v $dnssd_uri -m everywhere failed: $lpadmin_out"
  elif submitted=$(cups_on_client lp -d ev "$doc" 2>&1) && job=$(cups_job ev "$submitted") && [ -n "$job" ]; then
    printed_stream b "${before:-0}"
    wait_cups_job ev "$job"
  else
    problem "(b) lp -d ev failed: $submitted"
  fi
else
  say "vk208 is not advertised: (a) and (b) print through DNS-SD and are not run"
fi

# (c) IPP with no job attributes, only the document format (and a job
# name), over IPv6.
before=$(last_app_job)
if report=$(ipp_on client "ipp://[$printer_v6]:$port/ipp/print/vk208" "$tests_app/print-job.test" "doc=$doc" format=application/pdf); then
  printed_stream c "${before:-0}"
else
  echo "$report" >&2
  problem "(c) Print-Job from the client failed"
fi

same=1
for label in a b c; do [ -s "$scratch/stream-$label" ] || same=''; done
if [ -n "$same" ]; then
  for label in b c; do
    if ! cmp -s "$scratch/stream-a" "$scratch/stream-$label"; then
      "$preview" "$scratch/stream-a" >"$scratch/stream-a.txt" 2>&1
      "$preview" "$scratch/stream-$label" >"$scratch/stream-$label.txt" 2>&1
      diff "$scratch/stream-a.txt" "$scratch/stream-$label.txt" | head -n 12 >&2
      problem "the printer streams of (a) and ($label) differ ($(cmp "$scratch/stream-a" "$scratch/stream-$label" 2>&1 | head -n 1))"
    fi
  done
  cmp -s "$scratch/stream-a" "$scratch/stream-b" && cmp -s "$scratch/stream-a" "$scratch/stream-c" &&
    say "the three printer streams are byte-identical"
fi

# --- 4. what a visitor from the client sees -----------------------------------

# The status pages and the job list, with a held job of another user's on
# it: no form, every link leads to a page the client may open (none to an
# administrative one), the job listed without its name and owner; an
# administrative page refuses with a page of the web interface in the
# client's language.
visitor_job=$(ipp_on client "ipp://$printer_v4:$port/ipp/print/vk208" "$tests_app/app_access-submit.test" \
  requester=carol-net title=payroll-net "doc=$doc" format=application/pdf hold=indefinite | attr job-id)
[ -n "$visitor_job" ] || problem "the client's held job for the job lists was not taken"
for base in http://$printer_v4:$port "http://[$printer_v6]:$port" https://$printer_host.local:$port; do
  authority=${base#*://}
  seen=0
  for page in / /vk208/ /vk208/jobs; do
    code=$(http_code client "$base$page")
    if [ "$code" != 200 ]; then
      problem "visitor ($base): GET $page answered $code, not 200"
      continue
    fi
    cp "$http_body" "$scratch/visitor-page"
    if grep -q '<form' "$scratch/visitor-page"; then
      problem "visitor ($base): $page has a form: $(grep -m 1 -o '<form[^>]*>' "$scratch/visitor-page")"
    fi
    if grep -q 'payroll-net\|carol-net' "$scratch/visitor-page"; then
      problem "visitor ($base): $page shows another user's job name or user name"
    fi
    case $page in
      /vk208/*) grep -q "<tr><td>$visitor_job</td>" "$scratch/visitor-page" ||
        problem "visitor ($base): $page does not list job $visitor_job" ;;
    esac
    for href in $(grep -o '<a [^>]*href="[^"]*"' "$scratch/visitor-page" | sed 's/.*href="\([^"]*\)"/\1/' | sort -u); do
      case $href in
        /*) url=$base$href ;;
        http://"$authority"/* | https://"$authority"/*) url=$href ;;
        *) continue ;;
      esac
      seen=$((seen + 1))
      code=$(http_code client "$url")
      [ "$code" = 200 ] || problem "visitor ($base): $page links to $href, which answers $code"
    done
  done
  code=$(http_code client "$base/vk208/config" -H 'Accept-Language: de-DE,de;q=0.9,en;q=0.5')
  title=$(sed -n 's|.*<title>\(.*\)</title>.*|\1|p' "$http_body")
  if [ "$code" != 403 ] || [ "$title" != "Zugriff verweigert - VK208 Printer Application" ] ||
    ! grep -q '<div class="header">' "$http_body" || ! grep -q '<div class="footer">' "$http_body" ||
    ! grep -q 'Nur der Administrator dieser Druckeranwendung' "$http_body"; then
    problem "visitor ($base): GET /vk208/config in German answered $code '$title', not 403 with the page that explains it"
  fi
  say "visitor over $base: the status pages and the job list without forms, names or links to refused pages ($seen links, each open); /vk208/config: $code $title"
done

# With an auth service, the administrative pages ask a remote visitor to
# log in over TLS instead: the status pages keep their links to them (not
# their forms); over http such a page sends the browser to https, where it
# asks for the login (401) with the explaining page, here in French, and
# takes it. A second server on the printer host, with the printer host's
# own PAM service, which takes any password (admin-group root: root logs
# in).
auth_dir=$app_dir/auth
auth_port=8209
mkdir -p "$auth_dir/spool"
: >"$auth_dir/vk208.prn"
chown -R "$unit_user:$unit_group" "$auth_dir"
sed "s|$app_dir|$auth_dir|g; s|'$auth_dir/home'|'$auth_dir'|g" "$scratch/as-user.sh" >"$scratch/as-user-auth.sh"
nh_run printer setpriv --reuid "$unit_user" --regid "$unit_group" --init-groups sh "$scratch/as-user-auth.sh" server \
  -o 'listen-hostname=*' -o "server-port=$auth_port" -o auth-service=vk208-net -o admin-group=root \
  -o "state-file=$auth_dir/vk208-printer-app.state" -o "spool-directory=$auth_dir/spool" \
  -o "log-file=$auth_dir/vk208-printer-app.log" -o "file-device-directory=$auth_dir" \
  -o create-printer=vk208 -o "create-device-uri=file://$auth_dir/vk208.prn" </dev/null >"$auth_dir.out" 2>&1 &
auth_wrapper=$!
auth_pid=$(nh_started printer "$auth_wrapper") || net_fail "the app with an auth service did not start"
auth_answers() { [ "$(http_code printer "http://localhost:$auth_port/vk208/")" = 200 ]; }
if ! within 60 auth_answers; then
  cat "$auth_dir.out" >&2
  problem "the app with an auth service did not answer within 60 s"
else
  plain=http://$printer_v4:$auth_port secure=https://$printer_host.local:$auth_port
  code=$(http_code client "$plain/vk208/")
  if [ "$code" != 200 ] || grep -q '<form' "$http_body" || ! grep -q 'href="[^"]*/vk208/config"' "$http_body"; then
    problem "auth service: the visitor's /vk208/ ($code) has a form, or no link to the settings, which ask for a login"
  fi
  code=$(http_code client "$plain/vk208/config" -D "$scratch/auth-header")
  grep -qi "^Location: https://[^/]*/vk208/config" "$scratch/auth-header" ||
    problem "auth service: GET $plain/vk208/config answered $code without sending the browser to https"
  code=$(http_code client "$secure/vk208/config" -D "$scratch/auth-header" -H 'Accept-Language: fr')
  title=$(sed -n 's|.*<title>\(.*\)</title>.*|\1|p' "$http_body")
  if [ "$code" != 401 ] || ! grep -qi '^WWW-Authenticate: Basic' "$scratch/auth-header" ||
    [ "$title" != "Accès refusé - VK208 Printer Application" ] || ! grep -q "href=\"$secure/vk208/config\"" "$http_body"; then
    problem "auth service: GET $secure/vk208/config answered $code '$title', not 401 asking for a login with the page that links it"
  fi
  code=$(http_code client "$secure/vk208/config" -u root:any)
  if [ "$code" = 200 ] && grep -q 'name="session" value="[0-9a-f]' "$http_body"; then
    say "auth service: the visitor sees the links, not the forms; the settings ask for a login over TLS (401, in French) and take root's"
  else
    problem "auth service: GET $secure/vk208/config as root answered $code without the settings form"
  fi
fi
stop_pid "$auth_pid" "$auth_wrapper"
auth_pid=''
if grep -q 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$auth_dir.out"; then
  grep -A 20 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$auth_dir.out" | head -n 60 >&2
  problem "the sanitizers report errors in the app with an auth service"
fi

# --- 5. administration: refused from the client, done on the loopback --------

# The state an administrative request would change, one name=value a line,
# read on the printer host's loopback.
cat >"$scratch/state.test" <<'EOF'
{
  NAME "System"
  RESOURCE /ipp/system
  OPERATION Get-System-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri $scheme://$hostname:$port/ipp/system
  ATTR name requesting-user-name $user
  STATUS successful-ok
  DISPLAY system-location
  DISPLAY system-default-printer-id
}
{
  NAME "Printers"
  RESOURCE /ipp/system
  OPERATION Get-Printers
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri $scheme://$hostname:$port/ipp/system
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes printer-name
  STATUS successful-ok
  DISPLAY printer-name
}
{
  NAME "vk208"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes printer-location,printer-geo-location,printer-organization,printer-state,printer-state-reasons,printer-is-accepting-jobs,printer-darkness-configured,print-quality-default,media-ready,media-default
  STATUS successful-ok
  DISPLAY printer-location
  DISPLAY printer-geo-location
  DISPLAY printer-organization
  DISPLAY printer-state
  DISPLAY printer-state-reasons
  DISPLAY printer-is-accepting-jobs
  DISPLAY printer-darkness-configured
  DISPLAY print-quality-default
  DISPLAY media-ready
  DISPLAY media-default
}
EOF
state_now() {
  ipp_on printer "$local_uri" "$scratch/state.test" |
    sed -n 's/^ *\([a-z0-9-]*\) ([^)]*) = \(.*\)$/\1=\2/p' | awk -F= '{ n = split($2, v, ","); for (i = 1; i <= n; i++) print $1 "=" v[i] }'
  http_body=$scratch/state-body
  code=$(http_code printer "http://localhost:$port/security")
  if grep -q 'name="old_password"\|name="password"' "$http_body"; then
    echo password=set
  elif grep -q 'name="new_password"' "$http_body"; then
    echo password=unset
  else
    echo "password=unknown (/security: $code)"
  fi
}

# The IPP requests of the table.
ipp_header='  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en'
write_ipp() {  # write_ipp NAME OPERATION TARGET-ATTRIBUTE MORE-ATTRIBUTES
  # shellcheck disable=SC2016  # $uri and $user are ipptool's
  printf '{\n  NAME "%s"\n  OPERATION %s\n%s\n  ATTR uri %s $uri\n  ATTR name requesting-user-name $user\n%s\n  STATUS successful-ok\n}\n' \
    "$1" "$2" "$ipp_header" "$3" "$4" >"$scratch/ipp-$1.test"
}
write_ipp set-location Set-Printer-Attributes printer-uri '  GROUP printer-attributes-tag
  ATTR text printer-location net-ipp-location'
write_ipp set-darkness Set-Printer-Attributes printer-uri '  GROUP printer-attributes-tag
  ATTR integer printer-darkness-configured 30'
write_ipp pause-printer Pause-Printer printer-uri ''
write_ipp resume-printer Resume-Printer printer-uri ''
write_ipp set-system-location Set-System-Attributes system-uri '  GROUP system-attributes-tag
  ATTR text system-location net-ipp-system-location'
write_ipp create-printer Create-Printer system-uri "  ATTR keyword printer-service-type print
  ATTR keyword smi55357-driver vk208
  ATTR uri smi55357-device-uri file://$app_dir/ippnew.prn
  GROUP printer-attributes-tag
  ATTR name printer-name ippnew"
write_ipp delete-third Delete-Printer system-uri "  ATTR integer printer-id $third_id"
for printer in webnew ippnew; do
  : >"$app_dir/$printer.prn"
  chown "$unit_user:$unit_group" "$app_dir/$printer.prn"
done

# One request a line: what | method (GET, POST, IPP) | path | form fields
# (POST) or the request (IPP) | what the state shows after the loopback
# did it: "=" nothing, "+name=value" a line there, "-name=value" a line gone.
# In that order on the loopback; deleting `second` last, since it is what
# the withdrawal check watches, and after the password, since from then on
# the loopback logs in.
table=$(cat <<EOF
printer settings page   | GET  | /vk208/config    |                                                    | =
printer settings        | POST | /vk208/config    | location=net-web-location                          | +printer-location=net-web-location
printer defaults page   | GET  | /vk208/printing  |                                                    | =
printer defaults        | POST | /vk208/printing  | print-darkness=70                                  | +printer-darkness-configured=70
media page              | GET  | /vk208/media     |                                                    | =
media                   | POST | /vk208/media     | ready0-size=iso_a4_210x297mm&ready0-type=stationery | +media-ready=iso_a4_210x297mm
system settings page    | GET  | /config          |                                                    | =
system settings         | POST | /config          | location=net-system-location                       | +system-location=net-system-location
add printer page        | GET  | /addprinter      |                                                    | =
add printer             | POST | /addprinter      | printer_name=webnew&driver_name=vk208&device_uri=file://$app_dir/webnew.prn | +printer-name=webnew
network page            | GET  | /network         |                                                    | =
network                 | POST | /network         | hostname=vk208-renamed                             | =
new TLS certificate page| GET  | /tls-new-crt     |                                                    | =
new TLS certificate     | POST | /tls-new-crt     | duration=1&level=rsa-2048&email=a%40b.example&organization=o&organizational_unit=u&city=c&state=s&country=US | =
install TLS certificate | GET  | /tls-install-crt |                                                    | =
log page                | GET  | /logs            |                                                    | =
log file                | GET  | /logfile.txt     |                                                    | =
hold new jobs           | POST | /vk208/          | action=hold-new-jobs                               | +printer-state-reasons=hold-new-jobs
release held new jobs   | POST | /vk208/          | action=release-held-new-jobs                       | -printer-state-reasons=hold-new-jobs
pause printer           | POST | /vk208/          | action=pause-printer                               | +printer-state=stopped
resume printer          | POST | /vk208/          | action=resume-printer                              | +printer-state=idle
identify printer        | POST | /vk208/          | action=identify-printer                            | =
set default printer     | POST | /second/         | action=set-as-default                              | +system-default-printer-id=$second_id
cancel all jobs         | POST | /vk208/cancelall |                                                    | =
Set-Printer-Attributes  | IPP  | /ipp/print/vk208 | set-darkness                                       | +printer-darkness-configured=30
Set-Printer-Attributes  | IPP  | /ipp/print/vk208 | set-location                                       | +printer-location=net-ipp-location
Pause-Printer           | IPP  | /ipp/print/vk208 | pause-printer                                      | +printer-state=stopped
Resume-Printer          | IPP  | /ipp/print/vk208 | resume-printer                                     | +printer-state=idle
Set-System-Attributes   | IPP  | /ipp/system      | set-system-location                                | +system-location=net-ipp-system-location
Create-Printer          | IPP  | /ipp/system      | create-printer                                     | +printer-name=ippnew
Delete-Printer          | IPP  | /ipp/system      | delete-third                                       | -printer-name=third
security page           | GET  | /security        |                                                    | =
security: set password  | POST | /security        | new_password=$password&new_password2=$password     | +password=set
delete printer page     | GET  | /second/delete   |                                                    | =
delete printer          | POST | /second/delete   |                                                    | -printer-name=second
EOF
)

# The form token: the printer's status page carries one for a client that
# administers (the loopback here); the client's copy has none, so it sends
# the loopback's, and a refusal is the app's, not a missing token's.
token_from() {  # token_from HOST URL
  http_code "$1" "$2" >/dev/null
  sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$scratch/body" | head -n 1
}
local_token=$(token_from printer "http://localhost:$port/vk208/")
[ -n "$local_token" ] || net_fail "no session token in the printer page on the printer host's loopback"

# Which pages the app has at all: a row for a page it lacks (404 on the
# loopback) has nothing to refuse.
absent=''
for path in $(echo "$table" | awk -F'|' '$2 ~ /GET|POST/ { gsub(/ /, "", $3); print $3 }' | sort -u); do
  [ "$(http_code printer "http://localhost:$port$path")" != 404 ] || absent="$absent $path"
done
[ -z "$absent" ] || say "pages the app does not have (their rows are skipped):$absent"

trim() { echo "$1" | sed 's/^ *//; s/ *$//'; }
refused_http() { case $1 in 401 | 403 | 426) return 0 ;; *) return 1 ;; esac; }
refused_ipp() {
  echo "$1" | grep -q 'status-code = \(client-error-forbidden\|client-error-not-authorized\|client-error-not-authenticated\|cups-authentication-canceled\|cups-upgrade-required\)'
}

# request WHERE BASE TOKEN METHOD PATH FORM: one row's request; sets $answer
# (the HTTP status, or the ipptool report).
request() {
  where=$1 base=$2 token=$3 method=$4 path=$5 form=$6
  case $method in
    GET) answer=$(http_code "$where" "$base$path" -b "$scratch/cookies-$where" -c "$scratch/cookies-$where") ;;
    POST)
      data="session=$token"
      [ -z "$form" ] || data="$form&$data"
      answer=$(http_code "$where" "$base$path" -b "$scratch/cookies-$where" -c "$scratch/cookies-$where" --data-raw "$data") ;;
    IPP)
      case $base in https://*) ipp_base=ipps://${base#https://} ;; *) ipp_base=ipp://${base#http://} ;; esac
      answer=$(ipp_on "$where" "$ipp_base$path" "$scratch/ipp-$form.test") ;;
  esac
}

# The client's half, over each way the client reaches the app.
state=$(state_now)
remote_bases="http://$printer_v4:$port http://[$printer_v6]:$port https://$printer_host.local:$port"
for base in $remote_bases; do
  token=$(token_from client "$base/vk208/")
  if [ -z "$token" ]; then
    say "no form token for the client at $base/vk208/; the client sends the loopback's"
    token=$local_token
  fi
  rows=0 refused=0
  while IFS='|' read -r what method path form expect; do
    what=$(trim "$what") method=$(trim "$method") path=$(trim "$path") form=$(trim "$form")
    case " $absent " in *" $path "*) continue ;; esac
    rows=$((rows + 1))
    request client "$base" "$token" "$method" "$path" "$form"
    after=$(state_now)
    if [ "$method" = IPP ]; then
      ok=''; refused_ipp "$answer" && ok=1
      shown=$(echo "$answer" | sed -n 's/^ *status-code = //p' | head -n 1)
      [ -n "$shown" ] || shown=$(echo "$answer" | tail -n 1)
    else
      ok=''; refused_http "$answer" && ok=1
      shown="HTTP $answer"
      [ "$answer" != 000 ] || shown="no answer (no connection)"
    fi
    if [ -z "$ok" ]; then
      problem "from the client ($base): $what ($method $path) was not refused: $shown"
    elif [ "$after" != "$state" ]; then
      problem "from the client ($base): $what ($method $path) answered $shown but changed: $(printf '%s\n' "$state" "$after" | sort | uniq -u | tr '\n' ' ')"
    else
      refused=$((refused + 1))
    fi
    state=$after
  done <<EOF
$table
EOF
  say "from the client over $base: $refused of $rows administrative requests refused with the state unchanged"
done

# The printer host's loopback: the same requests succeed.
login_local() {
  code=$(http_code printer "http://localhost:$port/vk208/config" -b "$scratch/cookies-printer" -c "$scratch/cookies-printer" \
    --data-raw "password=$password&session=$local_token")
  grep -q 'auth' "$scratch/cookies-printer" 2>/dev/null || problem "the loopback cannot log in with the password it set (HTTP $code)"
}
logged_in=''
rows=0 done_ok=0
while IFS='|' read -r what method path form expect; do
  what=$(trim "$what") method=$(trim "$method") path=$(trim "$path") form=$(trim "$form") expect=$(trim "$expect")
  case " $absent " in *" $path "*) continue ;; esac
  rows=$((rows + 1))
  if [ "$method" != IPP ] && [ -z "$logged_in" ] && echo "$state" | grep -qx password=set; then
    login_local
    logged_in=1
  fi
  request printer "http://localhost:$port" "$local_token" "$method" "$path" "$form"
  after=$(state_now)
  if [ "$method" = IPP ]; then
    ok=''; echo "$answer" | grep -q '\[PASS\]' && ok=1
    shown=$(echo "$answer" | sed -n 's/^ *status-code = //p' | head -n 1)
    [ -n "$shown" ] || shown=$(echo "$answer" | grep -o '\[PASS\]\|\[FAIL\]' | head -n 1)
  else
    ok=''
    case $answer in 200 | 206 | 302 | 303) ok=1 ;; esac
    # A page that answers with its own error, or with the login form, did not do it.
    banner=$(sed -n 's/.*class="banner">\([^<]*\)<.*/\1/p' "$scratch/body" | head -n 1)
    case $banner in
      *Invalid* | *Missing* | *Unknown* | *Unable* | *Wrong* | *"do not match"* | *"must be"* | Please* | Bad*) ok='' ;;
    esac
    [ "$path" = /security ] || ! grep -q 'name="password"' "$scratch/body" || ok=''
    shown="HTTP $answer${banner:+: $banner}"
  fi
  case $expect in
    +*) echo "$after" | grep -qxF "${expect#+}" || { ok=''; shown="$shown, but no ${expect#+} after it"; } ;;
    -*) echo "$after" | grep -qxF "${expect#-}" && { ok=''; shown="$shown, but ${expect#-} is still there"; } ;;
  esac
  if [ -n "$ok" ]; then
    done_ok=$((done_ok + 1))
  else
    changed=$(printf '%s\n' "$state" "$after" | sort | uniq -u | tr '\n' ' ')
    problem "from the loopback: $what ($method $path) did not succeed: $shown${changed:+ (what changed: $changed)}"
  fi
  state=$after
done <<EOF
$table
EOF
say "from the printer host's loopback: $done_ok of $rows administrative requests done"

# --- 6. a deleted printer leaves DNS-SD -----------------------------------------

withdrawn() { browse _ipp._tcp "$scratch/dnssd/after-delete" && ! grep -q "^[+=];$link;IPv[46];second;" "$scratch/dnssd/after-delete"; }
if [ -z "$second_advertised" ]; then
  say "printer second was never advertised: its withdrawal is not checked"
elif echo "$state" | grep -qx printer-name=second; then
  problem "printer second still exists; its withdrawal cannot be checked"
elif within 10 withdrawn; then
  say "printer second is gone from the client's DNS-SD browsing"
else
  grep ";second;" "$scratch/dnssd/after-delete" >&2
  problem "printer second is still advertised to the client 10 s after it was deleted"
fi

# --- the end -------------------------------------------------------------

stop_pid "$client_cupsd_pid" "$client_cupsd_wrapper"
client_cupsd_pid=''
stop_pid "$app_pid" ''
wait "$app_wrapper"
app_status=$?
app_pid=''
if grep -q 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$app_dir.out"; then
  grep -A 20 'ERROR: [A-Za-z]*Sanitizer\|runtime error:' "$app_dir.out" | head -n 60 >&2
  problem "the sanitizers report errors in the app"
fi
[ "$app_status" -eq 0 ] || problem "the app ended with status $app_status on SIGTERM"

if [ -n "$problems" ]; then
  show_logs >&2
  echo "$name: FAIL:$problems" >&2
  exit 1
fi
say "PASS"
