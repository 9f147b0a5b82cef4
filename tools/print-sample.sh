#!/bin/sh
# Prints a document through the real CUPS filter chain into a printer
# stream file, without a printer and without touching the CUPS queues, and
# renders the stream into PNG pages to look at.
#
#   tools/print-sample.sh [-o NAME=VALUE]... [DOCUMENT]
#
# DOCUMENT defaults to the text page in tests/fixtures/docs (the photo page
# lies next to it). Each -o goes to the filters as a job option, e.g.
#   -o ZpHalftonePattern=ZpDither    -o media=A4    -o ZpDensity=8
#
# What runs: the build (if the filter or the preview tool are missing or
# older than their sources), then `cupsfilter` with ppd/vk208.ppd: pdftopdf
# and Ghostscript (cups-filters) make 8-bit gray raster, rastertovk208 turns
# it into the printer stream; then vk208-preview writes one 1-bit 300 dpi PNG
# per page. The results go to $VK208_SAMPLE_DIR (default build/sample).
# Set VK208_BUILD_DIR to use another build directory (default build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VK208_BUILD_DIR:-$top/build}
out=${VK208_SAMPLE_DIR:-$build/sample}

usage() {
  sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//'
  exit "$1"
}

options=
document=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) [ $# -ge 2 ] || usage 2; options="$options -o $2"; shift 2 ;;
    -o*) options="$options -o ${1#-o}"; shift ;;
    -h|--help) usage 0 ;;
    -*) echo "print-sample.sh: unknown option $1" >&2; usage 2 ;;
    *) [ -z "$document" ] || usage 2; document=$1; shift ;;
  esac
done
[ -n "$document" ] || document=$top/tests/fixtures/docs/text-page.pdf
[ -r "$document" ] || { echo "print-sample.sh: cannot read $document" >&2; exit 1; }

missing=
for program in cmake cupsfilter gs cups-config; do
  command -v "$program" >/dev/null 2>&1 || missing="$missing $program"
done
if [ -n "$missing" ]; then
  echo "print-sample.sh: missing:$missing. Install them with: $top/tools/install-deps.sh" >&2
  exit 1
fi
serverbin=$(cups-config --serverbin)
for filter in pdftopdf gstoraster; do
  [ -x "$serverbin/filter/$filter" ] ||
    { echo "print-sample.sh: $serverbin/filter/$filter is missing (package cups-filters)" >&2; exit 1; }
done

# Build: the build tool decides what is out of date.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target rastertovk208 vk208-preview -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
filter=$build/filter/rastertovk208
preview=$build/tools/vk208-preview

# cupsfilter runs the filters named by the PPD from the server bin of its
# cups-files.conf: a private one with the system's filters and our build.
work=$(mktemp -d "${TMPDIR:-/tmp}/vk208-sample.XXXXXX")
# A reader that stops early (`| head`) ends the script with SIGPIPE, and a
# shell killed by a signal skips its EXIT trap: turn each into an exit.
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM
mkdir "$work/serverbin" "$work/serverbin/filter"
for f in "$serverbin"/filter/*; do
  [ "$(basename "$f")" = rastertovk208 ] || ln -s "$f" "$work/serverbin/filter/"
done
cp "$filter" "$work/serverbin/filter/rastertovk208"
chmod 0755 "$work/serverbin" "$work/serverbin/filter" "$work/serverbin/filter/rastertovk208"
printf 'ServerBin %s\nDataDir %s\nServerRoot %s\n' "$work/serverbin" "$(cups-config --datadir)" \
  "$(cups-config --serverroot)" >"$work/cups-files.conf"

mkdir -p "$out"
name=$(basename "$document")
name=${name%.*}
prn=$out/$name.prn
# shellcheck disable=SC2086 # the options are words on purpose
if ! cupsfilter -c "$work/cups-files.conf" -p "$top/ppd/vk208.ppd" -m printer/vk208 -e $options \
  "$document" >"$prn" 2>"$out/$name.log"; then
  tail -n 20 "$out/$name.log" >&2
  echo "print-sample.sh: the filter chain failed; its log is $out/$name.log" >&2
  exit 1
fi
rm -f "$out/$name"-*.png
"$preview" -q -o "$out/$name" "$prn"
echo
echo "Printer stream: $prn"
echo "Preview pages:  $(ls "$out/$name"-*.png | tr '\n' ' ')"
echo "Command list:   $preview $prn"
