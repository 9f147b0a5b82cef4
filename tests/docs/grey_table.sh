#!/bin/sh
# The README's table of dots per area for each halftone is what the filter
# prints: a ten-step wedge (10% to 100% grey) goes through the real CUPS
# chain (tools/print-sample.sh: pdftopdf, Ghostscript, rastertovk208) with
# each halftone, the stream is rendered, and the dots inside each patch are
# counted; every cell of the table must be that count, rounded to a percent.
#
#   grey_table.sh BUILD_DIR
set -u
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
for program in gs cupsfilter python3; do
  command -v "$program" >/dev/null 2>&1 || { echo "grey_table: SKIP: $program is not installed"; exit 77; }
done
scratch=$(mktemp -d "$build/grey-table.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Ten patches side by side on a Letter page, each 0.6 in wide and 2 in high.
{
  echo '%!PS'
  echo '<< /PageSize [612 792] >> setpagedevice'
  for i in 1 2 3 4 5 6 7 8 9 10; do
    echo "$(echo "$i" | awk '{ printf "%.2f", 1 - $1 / 10 }') setgray $((36 + (i - 1) * 54)) 400 43.2 144 rectfill"
  done
  echo 'showpage'
} >"$scratch/wedge.ps"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$scratch/wedge.pdf" "$scratch/wedge.ps" ||
  { echo "grey_table: FAIL: Ghostscript could not make the wedge"; exit 1; }

measured=''
for halftone in ZpDither ZpErrorDiffusion ZpBinary; do
  out=$scratch/$halftone
  VK208_BUILD_DIR=$build VK208_SAMPLE_DIR=$out "$top/tools/sandbox.sh" -- \
    "$top/tools/print-sample.sh" -o "ZpHalftonePattern=$halftone" "$scratch/wedge.pdf" >"$scratch/$halftone.log" 2>&1 ||
    { cat "$scratch/$halftone.log"; echo "grey_table: FAIL: print-sample.sh with $halftone failed"; exit 1; }
  png=$(find "$out" -name '*-1.png' | head -n 1)
  [ -n "$png" ] || { echo "grey_table: FAIL: no page rendered for $halftone"; exit 1; }
  row=$(python3 - "$png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat, width, height = 8, b'', 0, 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, color = struct.unpack('>IIBB', body[:10])
        assert depth == 1 and color == 0, 'a 1-bit gray PNG'
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = (width + 7) // 8
rows, prev = [], bytearray(stride)
for y in range(height):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 1] if i else 0
        b = prev[i]
        c = prev[i - 1] if i else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
def dot(x, y):  # 0 is black in the rendered page: a dot
    return not (rows[y][x >> 3] >> (7 - (x & 7))) & 1
# The page is rendered at 300 dpi from its top-left corner; the patches'
# centres, 0.1 in inside each edge.
cells = []
for i in range(10):
    x0 = round((36 + i * 54) / 72 * 300) + 30
    x1 = round((36 + i * 54 + 43.2) / 72 * 300) - 30
    y0 = round((792 - 544) / 72 * 300) + 30
    y1 = round((792 - 400) / 72 * 300) - 30
    dots = sum(dot(x, y) for y in range(y0, y1) for x in range(x0, x1))
    share = round(100 * dots / ((x1 - x0) * (y1 - y0)))
    cells.append('0' if share == 0 else '%d%%' % share)
print(' | '.join(cells))
PY
) || { echo "grey_table: FAIL: could not count the dots of $halftone"; exit 1; }
  measured="$measured| \`$halftone\` | $row |
"
done
in_readme=$(grep -E '^\| `Zp(Dither|ErrorDiffusion|Binary)` \|' "$top/README.md")
if [ "$(printf '%s' "$measured")" = "$in_readme" ]; then
  echo "grey_table: the README's table is what the filter prints:"
  printf '%s' "$measured"
  echo
  exit 0
fi
echo "grey_table: FAIL: the README's table differs from what the filter prints. README:"
echo "$in_readme"
echo "measured:"
printf '%s' "$measured"
exit 1
