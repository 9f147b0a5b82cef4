#!/bin/sh
# The printer's test page, printed as the printer's web page prints it: its
# owner presses "Print Test Page" (a POST of the page's form with its token).
#
# (a) The driver has a test page: no "self-test page" warning when the app
#     starts or when `add` makes a second printer, and the printer's page
#     has the button.
# (b) A press makes one job, "Test Page", that completes; the device stream
#     decodes to one page of the printable area of the printer's paper
#     (Letter's, and A4's once the second printer is set to A4), framed on
#     its outermost dots; the page's file is gone once the job is done.
# (c) The wedge's first three columns are halftoned as the printer does it:
#     with vk208-halftone-default threshold, resp. dither, that column is
#     dot for dot the last column, the grey wedge as the printer halftoned
#     it; with error diffusion each step has the same share of dots in both
#     (within 0.03).
#
#   app_test_page.sh BUILD_DIR
name=app_test_page
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null 2>&1 || fail "curl is not installed (tools/install-deps.sh installs it)"
start_app "$scratch/app"
base=http://127.0.0.1:$app_port
log=$app_dir/vk208-printer-app.log

# --- (a) ---------------------------------------------------------------------

add_printer second
second_uri=ipp://localhost:$app_port/ipp/print/second
if grep -h 'self-test page' "$log" "$scratch/add-second.log"; then
  problem "the app warns that the driver has no self-test page"
else
  say "no self-test page warning at start or from add"
fi

# set_default URI ATTRIBUTE TYPE VALUE: Set-Printer-Attributes of one value.
set_default() {
  cat >"$scratch/set.test" <<EOF
{
	OPERATION Set-Printer-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri \$uri
	GROUP printer-attributes-tag
	ATTR $3 $2 $4
	STATUS successful-ok
}
EOF
  timeout 60 ipptool -T 30 -t "$1" "$scratch/set.test" >"$scratch/set.out" 2>&1 && grep -q '\[PASS\]' "$scratch/set.out" ||
    { cat "$scratch/set.out" >&2; fail "Set-Printer-Attributes $2=$4 failed"; }
}

newest_job() { ipp "$1" get-jobs.test which=all | sed -n 's/^ *job-id (integer) = //p' | sort -n | tail -n 1; }

# test_page PRINTER URI: presses the printer page's button, waits for the
# job; false (with a problem said) unless it printed one page. The page
# rendered in $scratch/page-1.png.
test_page() {
  page=$base/$1/
  curl -sS --max-time 30 -o "$scratch/body" "$page" || { problem "GET $page failed"; return 1; }
  grep -q 'name="action" value="print-test-page"' "$scratch/body" ||
    { problem "$page has no Print Test Page button"; return 1; }
  token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$scratch/body" | head -n 1)
  before=$(newest_job "$2")
  code=$(curl -sS --max-time 30 -o "$scratch/body" -w '%{http_code}' --data-urlencode "session=$token" \
    --data-urlencode action=print-test-page "$page")
  job=$(newest_job "$2")
  if [ "$code" != 200 ] || [ -z "$job" ] || [ "$job" = "$before" ]; then
    problem "pressing Print Test Page on $page answered $code and made no job: $(grep -o 'banner">[^<]*' "$scratch/body")"
    return 1
  fi
  attrs=$(wait_job "$2" "$job" 120) || exit 1
  state=$(state_number "$(echo "$attrs" | attr job-state)")
  job_name=$(ipp "$2" get-jobs.test which=all | grep -B 3 "job-id (integer) = $job$" | attr job-name)
  [ "$state" = 9 ] || { problem "the test page job $job ended in state $state, not completed: $attrs"; return 1; }
  [ "$job_name" = "Test Page" ] || problem "the test page job is named '$job_name', not 'Test Page'"
  prn=$app_dir/$1.prn
  pages=$(pages_of "$prn") || { problem "the test page left a stream vk208-preview rejects"; return 1; }
  [ "$pages" = 1 ] || { problem "the test page printed $pages pages, not 1"; return 1; }
  rm -f "$scratch"/page-*.png
  "$preview" -q -o "$scratch/page" "$prn" >/dev/null 2>&1 || { problem "vk208-preview could not render the test page"; return 1; }
  left=$(ls "$app_dir" | grep -c '^vk208-test-page.*\.pwg$')
  [ "$left" = 0 ] || problem "the test page's file is still in $app_dir after its job"
}

# check_page WIDTHxHEIGHT HALFTONE: the rendered page's size and frame, and
# its wedge columns against the last one (HALFTONE the printer's).
check_page() {
  python3 - "$scratch/page-1.png" "$1" "$2" <<'EOF'
import struct, sys, zlib

def read_png(path):  # a 1-bit grey PNG as vk208-preview writes it: rows of 0 (black) and 1 bits
    data = open(path, 'rb').read()
    pos, idat = 8, b''
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if kind == b'IHDR':
            w, h = struct.unpack('>II', data[pos + 8:pos + 16])
        elif kind == b'IDAT':
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw, stride = zlib.decompress(idat), (w + 7) // 8
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a, b, c = (line[i - 1] if i else 0), prev[i], (prev[i - 1] if i else 0)
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c]
            line[i] = (line[i] + pred[kind]) & 255
        rows.append([not (line[x >> 3] >> (7 - (x & 7))) & 1 for x in range(w)])
        prev = line
    return w, h, rows

w, h, dots = read_png(sys.argv[1])
problems = []
if '%dx%d' % (w, h) != sys.argv[2]:
    problems.append('the page is %dx%d dots, not the printable area %s' % (w, h, sys.argv[2]))
edges = {'top': dots[0], 'bottom': dots[h - 1], 'left': [r[0] for r in dots], 'right': [r[w - 1] for r in dots]}
for side, line in edges.items():
    if sum(line) < len(line):
        problems.append('the frame misses %d dots of the %s edge' % (len(line) - sum(line), side))

def runs(row):  # (start, end) of the black runs of 100 dots or more
    found, x = [], 0
    while x < len(row):
        if row[x]:
            start = x
            while x < len(row) and row[x]:
                x += 1
            if x - start >= 100:
                found.append((start, x))
        x += 1
    return found

# The wedge's 100% step is the lowest row with four long runs (the columns
# and their frames, side by side).
y = next((y for y in range(h - 2, 0, -1) if len(runs(dots[y])) == 4), None)
if y is None:
    problems.append('no wedge of four columns found')
else:
    columns = runs(dots[y])
    x0 = columns[0][0]
    top = y
    while top > 0 and dots[top - 1][x0]:
        top -= 1
    bottom = y
    while bottom < h - 1 and dots[bottom + 1][x0]:
        bottom += 1
    frame = 0
    while dots[top + frame][x0 + 100]:
        frame += 1
    first, last = top + frame, bottom - frame  # inside the frames
    steps = 11
    step = (last - first + 1) // steps
    width = columns[0][1] - columns[0][0] - 2 * frame
    def cell(c, k):  # column c's dots of step k, clear of the step's edges
        x = columns[c][0] + frame
        return [dots[yy][x:x + width] for yy in range(first + k * step + 4, first + (k + 1) * step - 4)]
    def share(c, k):
        rows = cell(c, k)
        return sum(map(sum, rows)) / (len(rows) * width)
    own = {'threshold': 0, 'dither': 1, 'error-diffusion': 2}[sys.argv[3]]
    shares = [[round(share(c, k), 3) for k in range(steps)] for c in range(4)]
    print('wedge %d columns of %d dots, steps of %d lines; shares: %s' % (len(columns), width, step, shares))
    for k in range(steps):
        if own < 2 and cell(own, k) != cell(3, k):
            problems.append('step %d of column %d is not dot for dot the printer\'s %s' % (k, own + 1, sys.argv[3]))
        if own == 2 and abs(shares[2][k] - shares[3][k]) > 0.03:
            problems.append('step %d of the error diffusion column has %.3f of its dots, the printer\'s %.3f' %
                            (k, shares[2][k], shares[3][k]))
    if shares[0] != [0] * 5 + [1] * 6:
        problems.append('the threshold column is not white to 40%% and black from 50%%: %s' % shares[0])
    for c in range(4):
        if shares[c][0] != 0 or shares[c][10] != 1 or shares[c] != sorted(shares[c]):
            problems.append('column %d does not rise from white to black: %s' % (c + 1, shares[c]))
for p in problems:
    print('PROBLEM: ' + p)
EOF
}

# --- (b) and (c) -------------------------------------------------------------

for halftone in error-diffusion threshold dither; do
  set_default "$app_uri" vk208-halftone-default keyword "$halftone"
  test_page vk208 "$app_uri" || continue
  report=$(check_page 2464x3200 "$halftone")
  say "Letter, $halftone: $(echo "$report" | grep -v '^PROBLEM' | cut -c1-200)"
  echo "$report" | sed -n "s/^PROBLEM: //p" >"$scratch/problems"
  while read -r p; do problem "Letter test page, $halftone: $p"; done <"$scratch/problems"
done

set_default "$second_uri" media-default keyword iso_a4_210x297mm
if test_page second "$second_uri"; then
  report=$(check_page 2400x3300 error-diffusion)
  say "A4: $(echo "$report" | grep -v '^PROBLEM' | cut -c1-200)"
  echo "$report" | sed -n 's/^PROBLEM: //p' >"$scratch/problems"
  while read -r p; do problem "A4 test page: $p"; done <"$scratch/problems"
fi
grep -q 'Test page for iso_a4_210x297mm paper' "$log" || problem "the second printer's test page was not made for A4"

[ -z "$problems" ] || fail "$problems"
say "ok"
