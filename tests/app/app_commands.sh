#!/bin/sh
# The command line never surprises.
#
# (a) With no server running (a network of its own, a fresh /run and
#     TMPDIR), every sub-command but `server` says so in one line naming
#     the service and `vk208-printer-app server`, exits non-zero within a
#     second, and leaves no listener and no process behind; `drivers`
#     lists the driver without one, and `devices` says when it finds
#     nothing.
# (b) A server removes its domain socket when it stops.
# (c) The server refuses a value the printer does not list for one of its
#     own options when the job asks for fidelity, and otherwise prints
#     with the default and says it ignored the value, as IPP has it.
#
#   app_commands.sh BUILD_DIR
name=app_commands
. "$(dirname "$0")/lib.sh"

# --- (a) no server -------------------------------------------------------

cat >"$scratch/no-server.sh" <<'EOF'
# In namespaces of its own: $1 the app, $2 a scratch directory.
app=$1 dir=$2
mount -t tmpfs tmpfs /run 2>/dev/null || exit 97
mkdir -p "$dir/tmp"
export TMPDIR=$dir/tmp HOME=$dir
unset SNAP_COMMON XDG_RUNTIME_DIR
ip link set lo up 2>/dev/null
for cmd in add autoadd cancel default delete jobs modify options pause printers resume shutdown status submit; do
  case $cmd in
    add) set -- add -d p -v socket://127.0.0.1:9 -m vk208 ;;
    submit) set -- submit /etc/hostname ;;
    cancel) set -- cancel -a ;;
    default | delete | pause | resume | modify) set -- "$cmd" -d vk208 ;;
    *) set -- "$cmd" ;;
  esac
  start=$(date +%s%N)
  out=$(timeout 10 "$app" "$@" 2>&1 </dev/null)
  status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  printf '%s|%s|%s|%s\n' "$*" "$status" "$ms" "$(echo "$out" | tr '\n' '~')"
done
echo "listeners|$(ss -ltnxH 2>/dev/null | grep -c . )"
echo "drivers|$("$app" drivers 2>&1 | tr '\n' '~')"
echo "devices|$(timeout 30 "$app" devices 2>&1 </dev/null | tail -n 1)"
EOF
if unshare -n -m true 2>/dev/null; then ns="unshare -n -m --propagation private"; else ns="unshare -U -r -n -m --propagation private"; fi
# What PAPPL's sub-commands start when no server answers (other tests'
# servers may start meanwhile: only these count).
hidden="$app_bin server -o private-server"
# As a pattern that does not match itself: another test's pgrep for it must
# not count as a server.
hidden=$(printf '%s' "$hidden" | sed 's|^/|[/]|')
before=$(pgrep -c -f "$hidden" || true)
$ns sh "$scratch/no-server.sh" "$app_bin" "$scratch/ns" >"$scratch/no-server.out" 2>&1
[ $? -eq 97 ] && skip "cannot mount a fresh /run in a namespace here"
while IFS='|' read -r what status ms said; do
  case $what in
    listeners) [ "$status" = 0 ] || problem "after the sub-commands, $status sockets listen in their namespace" ;;
    drivers) echo "$status" | grep -q '^vk208 "VK VK208"' || problem "drivers without a server: '$status'" ;;
    devices) echo "$status" | grep -q -e 'Found no printer' -e '://' || problem "devices said nothing of what it found: '$status'" ;;
    *)
      lines=$(echo "$said" | tr '~' '\n' | grep -c .)
      if [ "$status" = 0 ] || [ "$lines" != 1 ] || [ "$ms" -ge 1000 ] ||
        ! echo "$said" | grep -q "No server is running; start the vk208-printer-app service, or run 'vk208-printer-app server'"; then
        problem "$what with no server: exit $status after $ms ms, said '$said'"
      else
        say "$what: exit $status after $ms ms"
      fi
      ;;
  esac
done <"$scratch/no-server.out"
after=$(pgrep -c -f "$hidden" || true)
[ "$after" -le "$before" ] || problem "a sub-command left a server running ($(pgrep -a -f "$hidden"))"

# --- (b) the socket goes with the server ---------------------------------

start_app "$scratch/app"
sock=$app_dir/vk208-printer-app.sock
[ -S "$sock" ] || sock=$(find "$app_dir" -maxdepth 1 -name 'vk208-printer-app*.sock' | head -n 1)
[ -S "$sock" ] || fail "the running server has no domain socket in $app_dir"
# (c) first, while it runs.
vendor_job() {
  cat >"$scratch/vendor.test" <<EOF
{
	OPERATION Validate-Job
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri \$uri
	ATTR name requesting-user-name tester
	ATTR boolean ipp-attribute-fidelity $1
	GROUP job-attributes-tag
	ATTR $2
	STATUS $3
	EXPECT vk208-halftone IN-GROUP unsupported-attributes-tag
}
EOF
  timeout 60 ipptool -t "$app_uri" "$scratch/vendor.test" 2>&1 | grep -q '\[PASS\]'
}
vendor_job true 'keyword vk208-halftone bogus' client-error-attributes-or-values-not-supported ||
  problem "Validate-Job with vk208-halftone=bogus and fidelity was not refused with the value named"
vendor_job false 'keyword vk208-halftone bogus' successful-ok-ignored-or-substituted-attributes ||
  problem "Validate-Job with vk208-halftone=bogus was not answered successful-ok-ignored-or-substituted-attributes"
vendor_job false 'integer vk208-halftone 3' client-error-attributes-or-values-not-supported ||
  problem "Validate-Job with an integer vk208-halftone was not refused"
sed -i '/EXPECT vk208-halftone/d' "$scratch/vendor.test"
sed -i 's/^\tATTR keyword vk208-halftone bogus$/\tATTR keyword vk208-halftone dither/; s/^\tATTR integer vk208-halftone 3$/\tATTR keyword vk208-halftone dither/' "$scratch/vendor.test"
sed -i 's/^\tSTATUS .*/\tSTATUS successful-ok/' "$scratch/vendor.test"
timeout 60 ipptool -t "$app_uri" "$scratch/vendor.test" 2>&1 | grep -q '\[PASS\]' ||
  problem "Validate-Job with vk208-halftone=dither was not successful-ok"
stop_app
if [ -e "$sock" ]; then problem "the stopped server left its socket $sock"; else say "the stopped server removed $sock"; fi

[ -z "$problems" ] || fail "$problems"
say "ok"
