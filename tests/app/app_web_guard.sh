#!/bin/sh
# What the web interface answers, to whom, under which names.
#
# (a) A request whose Host field is not a name or address of this server --
#     what a page of another site sends once a rebinding DNS server points
#     its name at this host -- is answered 400 on every page: the system's
#     and the printer's status pages, an administrative page, and IPP.
#     This server's names (localhost, 127.0.0.1, [::1] when the host has
#     IPv6, with or without its port) are answered as before.
# (b) A form posted with a valid token is taken only when its Origin, or its
#     Referer when it has no Origin, is this server's own origin (or when it
#     carries neither, as a client that is no browser); from another origin,
#     or from Origin null, it is answered 400 and changes nothing.
# (c) The public pages (/ and the printer's) carry no form token, and no
#     form, for another user of this computer (nobody, through setpriv, so
#     this part needs root); the owner's copy of the same page has its
#     forms, and the owner's token is nowhere in the other user's. Every
#     link nobody sees there and on the job list leads to a page nobody may
#     open, and the job list shows a held job without its names. The
#     administrative pages, and the printer page's actions, refuse nobody
#     with a page of the web interface (403) in the first language of
#     Accept-Language that it has.
# (d) The tab's and the header's icons are the app's printer icon, not
#     PAPPL's logo; the product's name stands next to the header's icon and
#     ends every page's title.
#
#   app_web_guard.sh BUILD_DIR
name=app_web_guard
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null 2>&1 || fail "curl is not installed (tools/install-deps.sh installs it)"
start_app "$scratch/app"
port=$app_port
base=http://127.0.0.1:$port

# http_code PATH [CURL OPTIONS...]: the status of a request to the app (000
# when there was no answer); the body in $scratch/body.
http_code() {
  path=$1
  shift
  timeout 60 curl -sS -g --max-time 30 -o "$scratch/body" -w '%{http_code}' "$@" "$base$path" 2>/dev/null
}

# A Get-Printer-Attributes request, for the IPP row.
python3 - "$scratch/gpa.ipp" "ipp://localhost:$port/ipp/print/vk208" <<'EOF'
import struct, sys
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value.encode()
body = struct.pack(">BBHI", 2, 0, 0x000B, 1) + b"\x01"
body += attr(0x47, "attributes-charset", "utf-8") + attr(0x48, "attributes-natural-language", "en")
body += attr(0x45, "printer-uri", sys.argv[2]) + b"\x03"
open(sys.argv[1], "wb").write(body)
EOF
# host_answers HOST: the status of each page for that Host field, one word.
host_answers() {
  set -- "$1" "$(http_code / -H "Host: $1")" "$(http_code /vk208/ -H "Host: $1")" \
    "$(http_code /vk208/config -H "Host: $1")" \
    "$(http_code /ipp/print/vk208 -H "Host: $1" -H 'Content-Type: application/ipp' --data-binary "@$scratch/gpa.ipp")"
  echo "$2/$3/$4/$5"
}

# --- (a) Host --------------------------------------------------------------

v6=''
python3 -c 'import socket, sys; s = socket.socket(socket.AF_INET6); s.connect(("::1", int(sys.argv[1])))' "$port" \
  2>/dev/null && v6=yes
while read -r want host; do
  case $host in *::1*) [ -n "$v6" ] || continue ;; esac
  host=$(echo "$host" | sed "s/PORT/$port/")
  got=$(host_answers "$host")
  if [ "$got" = "$want/$want/$want/$want" ]; then
    say "Host: $host: $got"
  else
    problem "Host: $host answered $got (/, /vk208/, /vk208/config, IPP), not $want on each"
  fi
done <<EOF
200 localhost
200 localhost:PORT
200 127.0.0.1:PORT
200 [::1]:PORT
400 1.evil.example
400 7f000001.rebind.evil.example:PORT
400 printer.evil.local:PORT
400 [evil]
400 [evil]:PORT
400 evil.example:PORT
400 localhost.evil.example:PORT
400 127.0.0.1.evil.example:PORT
400 10.208.99.1:PORT
400 [::2]:PORT
400 [127.0.0.1]:PORT
400 localhost:1
400 localhost:PORTx
400 local host
EOF

# --- (b) Origin and Referer --------------------------------------------------

location() { ipp "$app_uri" app_owner-printer.test user=guard | attr printer-location; }
http_code /vk208/config >/dev/null
token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$scratch/body" | head -n 1)
[ -n "$token" ] || fail "the owner's /vk208/config has no form token"
n=0
while read -r want header; do
  header=$(echo "$header" | sed "s/PORT/$port/g")
  n=$((n + 1))
  before=$(location)
  set --
  [ "$header" = - ] || set -- -H "$header"
  code=$(http_code /vk208/config "$@" --data-urlencode "session=$token" --data-urlencode "location=guard-$n")
  after=$(location)
  case $want in
    saved) [ "$code" = 200 ] && [ "$after" = "guard-$n" ] && ok=yes || ok='' ;;
    refused) [ "$code" = 400 ] && [ "$after" = "$before" ] && ok=yes || ok='' ;;
  esac
  if [ -n "$ok" ]; then
    say "POST /vk208/config with ${header}: $code, location '$after'"
  else
    problem "POST /vk208/config with $header: HTTP $code, location '$before' -> '$after' ($want expected)"
  fi
done <<EOF
saved -
saved Origin: http://127.0.0.1:PORT
saved Referer: http://127.0.0.1:PORT/vk208/config
refused Origin: http://127.0.0.1:9999
refused Origin: null
refused Referer: http://127.0.0.1:9999/vk208/config
refused Referer: http://127.0.0.1:PORT0/
refused Referer: http://127.0.0.1:PORT.evil.example/
EOF
# The token still decides a POST that passes those checks.
before=$(location)
code=$(http_code /vk208/config --data-urlencode "session=0$token" --data-urlencode "location=guard-bad")
[ "$(location)" = "$before" ] || problem "POST /vk208/config with a wrong token changed the location (HTTP $code)"

# --- (c) the public pages' tokens --------------------------------------------

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null 2>&1 || ! getent passwd nobody >/dev/null; then
  say "SKIP (the public pages as another user): not root, or no setpriv or user nobody"
else
  group=$(id -gn nobody)
  # A held job of another user's, listed on the printer's page.
  pwg "$scratch/good.pwg" letter "$source_dir/tests/fixtures/docs/text-page.pdf"
  ipp "$app_uri" app_access-submit.test requester=carol-guard title=payroll-guard "doc=$scratch/good.pwg" \
    format=image/pwg-raster hold=indefinite >/dev/null || problem "the held job was not taken"
  http_code /vk208/ >/dev/null
  grep -q 'payroll-guard' "$scratch/body" || problem "the owner's /vk208/ does not list the held job by name"
  for page in / /vk208/; do
    http_code "$page" >/dev/null
    forms=$(grep -c 'name="session" value="[0-9a-f]' "$scratch/body")
    [ "$forms" -gt 0 ] || problem "the owner's $page shows no form with a token, so the other user's copy proves nothing"
    body=$(setpriv --reuid nobody --regid "$group" --clear-groups timeout 60 curl -sS --max-time 30 "$base$page" 2>&1)
    echo "$body" | grep -q '</html>' || { problem "nobody's GET $page failed: $(echo "$body" | tail -n 2)"; continue; }
    if echo "$body" | grep -q 'name="session"\|method="POST"'; then
      problem "nobody's $page has a form: $(echo "$body" | grep -m 1 'name="session"\|method="POST"')"
    elif echo "$body" | grep -q "$token"; then
      problem "nobody's $page carries the owner's form token"
    elif echo "$body" | grep -q 'payroll-guard\|carol-guard'; then
      problem "nobody's $page shows another user's job or user name"
    else
      say "nobody's $page: no form, no token, no job names (the owner's has $forms)"
    fi
  done
  # What nobody sees leads only to what nobody may open: the status pages
  # and the job list, which lists the held job without its names.
  as_nobody() { setpriv --reuid nobody --regid "$group" --clear-groups timeout 60 curl -sS --max-time 30 "$@" 2>/dev/null; }
  links=0
  for page in / /vk208/ /vk208/jobs; do
    body=$(as_nobody -w '\n%{http_code}' "$base$page")
    code=$(echo "$body" | tail -n 1)
    [ "$code" = 200 ] || { problem "nobody's GET $page answered $code, not 200"; continue; }
    if echo "$body" | grep -q '<form\|payroll-guard\|carol-guard'; then
      problem "nobody's $page has a form or another user's job or user name"
    fi
    case $page in /vk208/*) echo "$body" | grep -q '<tr><td>[0-9]*</td><td></td><td></td>' ||
      problem "nobody's $page does not list the held job (without its names)" ;; esac
    for href in $(echo "$body" | grep -o '<a [^>]*href="[^"]*"' | sed 's/.*href="\([^"]*\)"/\1/' | sort -u); do
      case $href in /*) url=$base$href ;; "$base"/*) url=$href ;; *) continue ;; esac
      links=$((links + 1))
      code=$(as_nobody -o /dev/null -w '%{http_code}' "$url")
      [ "$code" = 200 ] || problem "nobody's $page links to $href, which answers nobody $code"
    done
  done
  say "nobody's status pages and job list: $links links, each to a page nobody may open"
  # A refusal is a page of the web interface in the client's language
  # (the first one listed that it has), saying who may open it.
  while read -r method path language title; do
    set -- -w '\n%{http_code}'
    [ "$language" = - ] || set -- "$@" -H "Accept-Language: $language"
    [ "$method" = GET ] || set -- "$@" --data-urlencode action=pause-printer
    body=$(as_nobody "$@" "$base$path")
    code=$(echo "$body" | tail -n 1)
    got=$(echo "$body" | sed -n 's|.*<title>\(.*\) - VK208 Printer Application</title>.*|\1|p')
    if [ "$code" = 403 ] && [ "$got" = "$title" ] && echo "$body" | grep -q '<div class="header">' &&
      echo "$body" | grep -q '<div class="footer">' && [ "$(echo "$body" | grep -c '^ *<p>')" -ge 3 ]; then
      say "nobody's $method $path (Accept-Language: $language): $code, $title"
    else
      problem "nobody's $method $path (Accept-Language: $language) answered $code '$got', not 403 with the page '$title'"
    fi
  done <<'EOF'
GET /vk208/config - Access denied
GET /config de Zugriff verweigert
GET /logs fr-CA,fr;q=0.8 Accès refusé
GET /vk208/media es Acceso denegado
GET /vk208/printing it-IT Accesso negato
GET /addprinter xx,ja;q=0.5 アクセスが拒否されました
GET /security nb-NO,no;q=0.8 Ingen tilgang
GET /vk208/delete tr;q=0,pl Odmowa dostępu
POST /vk208/ tr Erişim reddedildi
EOF
  case $(ipp "$app_uri" app_owner-printer.test user=guard | attr printer-state) in
    5 | stopped) problem "nobody's refused POST paused the printer" ;;
  esac
fi

# --- (d) icons -------------------------------------------------------------

for icon in favicon.png:128 navicon.png:48; do
  code=$(http_code "/${icon%:*}")
  if [ "$code" = 200 ] && cmp -s "$scratch/body" "$build/app/resources/printer-${icon#*:}.png"; then
    say "/${icon%:*} is the app's ${icon#*:}-pixel icon"
  else
    problem "/${icon%:*} answered $code with something other than the app's ${icon#*:}-pixel icon"
  fi
done

# The product's name next to the header's icon, and in every page's title.
while read -r path title; do
  http_code "$path" >/dev/null
  got=$(sed -n 's|.*<title>\(.*\)</title>.*|\1|p' "$scratch/body")
  if ! grep -A 1 'href="/"><img src="/navicon.png">' "$scratch/body" | grep -q '>VK208 Printer Application</'; then
    problem "$path: no product name next to the header's icon"
  elif [ "$got" != "$title" ]; then
    problem "$path: title '$got', not '$title'"
  else
    say "$path: the product's name in the header and the title '$got'"
  fi
done <<'EOF'
/ VK208 Printer Application
/vk208/ vk208 - VK208 Printer Application
/vk208/jobs Jobs - vk208 - VK208 Printer Application
/vk208/media Media - vk208 - VK208 Printer Application
EOF

[ -z "$problems" ] || fail "$problems"
say "ok"
