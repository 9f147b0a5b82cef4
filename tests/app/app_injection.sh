#!/bin/sh
# No client text changes what the state file says. Round after round, one
# hostile value goes through every field a client can set that PAPPL saves:
# over IPP the job's name (Print-Job, as an attacker's would be), its user
# name and document format (Create-Job); the printer's location, organization,
# geo-location, contact, ready media and a vendor default
# (Set-Printer-Attributes); the system's location, organization,
# geo-location and contact (Set-System-Attributes); a new printer's name,
# device ID and device URI (Create-Printer); and on the web pages the
# printer's and the system's configuration (URL-encoded and multipart) and
# Add Printer; the add, modify and submit sub-commands. The values: a line break followed by state directives (a new
# default printer of the attacker's), the same with CR, with a NUL before it,
# harmless text that looks like the file's syntax, 3000 bytes, and a web
# field long enough that PAPPL's 2 KB line buffer would cut it into a
# directive of its own. Then an empty printer name, one with nothing a web
# address can use, and a printer line too long to read back. Each round
# also has a Create-Job canceled before any document (PAPPL saved it with no
# format, and its loader then dropped the printer's older jobs).
#
# After each round the app is restarted on its state: every value reads back
# as it was sent (up to a NUL, which the server never sees past), or its
# request was refused; the printers are the ones made (no new one, none
# lost), the default printer is still the first, no job is lost, the load
# logged no unknown or bad directive; at the end every printer's device URI
# in the saved state is the one it was made with.
#
#   app_injection.sh BUILD_DIR
name=app_injection
. "$(dirname "$0")/lib.sh"

record=$scratch/record.json
pwg_pages "$scratch/one.pwg" 1
client() { python3 "$tests_app/app_injection.py" "$app_port" "$app_dir" "$record" "$scratch/one.pwg" "$@"; }

start_app "$scratch/app"
log=$app_dir/vk208-printer-app.log
state=$app_dir/vk208-printer-app.state

# The sub-commands, which go over IPP to the server.
attack=$(printf 'sub.pdf\n</Printer>\nDefaultPrinterID 9\n<Printer id="9" name="Injected" did="" uri="socket://192.0.2.1:9100" driver="vk208">')
sub() {
  HOME=$app_dir TMPDIR=$app_dir SNAP_COMMON=$app_dir XDG_RUNTIME_DIR=$app_dir timeout 30 "$app_bin" "$@" \
    >>"$scratch/sub.log" 2>&1
}
sub add -d "$attack" -v "file://$app_dir/sub.prn" -m vk208 && problem "the add sub-command made a printer named with line breaks"
sub modify -d vk208 -o "printer-location='$attack'" && problem "the modify sub-command set a location with line breaks"
sub submit -d vk208 -o "job-name='$attack'" "$scratch/one.pwg" && problem "the submit sub-command took a job name with line breaks"
say "the sub-commands said: $(tr '\n' ' ' <"$scratch/sub.log" | cut -c1-400)"

for round in newline cr nul plain long split names; do
  client "$round" >"$scratch/$round.out" 2>&1 || { cat "$scratch/$round.out" >&2; fail "round $round: the client failed"; }
  stop_app
  before=$(wc -c <"$log")
  start_app "$app_dir"
  tail -c +"$((before + 1))" "$log" |
    grep -E "Unknown directive|Unknown printer directive|Bad printer definition|Bad Job definition|Dropping printer|already exists" \
      >"$scratch/load-$round.log" &&
    problem "round $round: loading the state logged: $(head -n 3 "$scratch/load-$round.log" | cut -c1-300)"
  if ! client check >"$scratch/check-$round.out" 2>&1; then
    while read -r line; do problem "round $round: $(echo "$line" | cut -c1-400)"; done <"$scratch/check-$round.out"
  fi
  say "round $round: $(python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(len(r["accepted"]), "accepted,", len(r["refused"]), "refused so far")' "$record")"
done
stop_app
if ! client uris <"$state" >"$scratch/uris.out" 2>&1; then
  while read -r line; do problem "$(echo "$line" | cut -c1-400)"; done <"$scratch/uris.out"
fi
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print("refused:"); [print("  " + x[:160].encode("unicode_escape").decode()) for x in r["refused"]]' "$record"
[ -z "$problems" ] || fail "$problems"
say "ok"
