#!/bin/sh
# The Printer Application against the filter alone, in one run: a 10-page
# 300 dpi Letter PWG raster job (gray levels and text-like content) sent with
# ipptool, from submit to completed, for each print quality, against
# rastertovk208 on the same pages as the CUPS chain hands them over (their
# imageable areas). CPU is user + system time: of the app and of the
# processes it ran and waited for (the filter), from /proc/PID/stat; of the
# filter alone, as its parent sees it. Also the app's resident memory idle
# and while printing (VmRSS, VmHWM), and whether both streams are the same.
#
#   bench/app.sh [--runs N]          (default 3; the median is reported)
#
# Builds into build-bench-app/ beside this directory (VK208_BUILD_DIR to use
# another build tree).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VK208_BUILD_DIR:-$top/build-bench-app}
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target vk208-printer-app rastertovk208 vk208-app-pages >/dev/null

work=$(mktemp -d /tmp/vk208-bench-app.XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/tests/support/vk208-app-pages" --pages 10 "$work/job.pwg" "$work/job.ras"
mkdir "$work/app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VK208_BUILD_DIR=$build VK208_LOG_LEVEL=warn "$top/tools/try-printer-app.sh" --serve "$port" "$work/app" \
  >"$work/serve.log" 2>&1 &
server=$!
tries=0
until grep -q '^ipp://' "$work/serve.log"; do
  kill -0 "$server" 2>/dev/null || { cat "$work/serve.log" >&2; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || { echo "app.sh: the app did not start" >&2; exit 1; }
  sleep 0.1
done

# The script runs the app as its child.
app=$(cat "/proc/$server/task/$server/children" | tr ' ' '\n' | while read -r pid; do
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = vk208-printer-a ] && echo "$pid"
done | head -n 1)
[ -n "$app" ] || app=$server
[ "$(cat "/proc/$app/comm")" = vk208-printer-a ] || { echo "app.sh: cannot find the app's process" >&2; exit 1; }

python3 - "$app" "$port" "$work" "$build/filter/rastertovk208" "$top/ppd/vk208.ppd" "$runs" <<'EOF'
import os, resource, statistics, subprocess, sys, threading, time

app, port, work, filt, ppd, runs = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
uri = f"ipp://localhost:{port}/ipp/print/vk208"
tick = os.sysconf("SC_CLK_TCK")

def cpu(pid):
    # (utime + stime, cutime + cstime): the process, and the children it
    # waited for.
    fields = [int(f) for f in open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[11:15]]
    return (fields[0] + fields[1]) / tick, (fields[2] + fields[3]) / tick

def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024
    return 0.0

def job_test(quality):
    op = """  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name bench
"""
    return f"""{{
  OPERATION Print-Job
{op}  ATTR mimeMediaType document-format image/pwg-raster
  GROUP job-attributes-tag
  ATTR enum print-quality {quality}
  FILE "{work}/job.pwg"
  STATUS successful-ok
}}
{{
  OPERATION Get-Job-Attributes
  DELAY "0,0.02"
{op}  ATTR integer job-id $job-id
  STATUS successful-ok
  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH
  REPEAT-LIMIT 30000
}}
{{
  OPERATION Get-Job-Attributes
{op}  ATTR integer job-id $job-id
  STATUS successful-ok
  EXPECT job-state WITH-VALUE 9
}}
"""

def app_job(quality):
    path = f"{work}/job-{quality}.test"
    with open(path, "w") as f:
        f.write(job_test(quality))
    peak = [0.0]
    done = threading.Event()
    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], status(app, "VmRSS"))
            time.sleep(0.01)
    sampler = threading.Thread(target=sample)
    before = cpu(app)
    start = time.monotonic()
    sampler.start()
    r = subprocess.run(["ipptool", "-t", "-T", "120", uri, path], capture_output=True, text=True, timeout=600)
    done.set()
    sampler.join()
    wall = time.monotonic() - start
    if r.returncode != 0 or "Summary: 3 tests, 3 passed" not in r.stdout:
        sys.exit(f"app.sh: the job failed:\n{r.stdout}{r.stderr}")
    after = cpu(app)
    return after[0] - before[0], after[1] - before[1], wall, peak[0]

def filter_alone(option):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(f"{work}/filter.prn", "wb") as out, open(f"{work}/job.ras", "rb") as raster:
        r = subprocess.run([filt, "1", "bench", "bench", "1", f"media=Letter ZpHalftonePattern={option}"],
                           stdin=raster, stdout=out, stderr=subprocess.DEVNULL,
                           env={"PATH": os.environ["PATH"], "PPD": ppd})
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit(f"app.sh: the filter failed ({r.returncode})")
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

idle_rss = status(app, "VmRSS")
idle = cpu(app)[0]
time.sleep(2)
idle = (cpu(app)[0] - idle) / 2
print(f"10-page Letter job, 300 dpi, median of {runs} runs; CPU = user + system seconds")
print(f"{'quality':<26} {'app CPU':>8} {'(itself':>8} {'children)':>9} {'filter CPU':>10} {'ratio':>6} {'app wall':>8} "
      f"{'same bytes':>10}")
ratios = []
peaks = []
for quality, name, option in ((3, "draft", "ZpBinary"), (4, "normal", "ZpDither"), (5, "high", "ZpErrorDiffusion")):
    app_cpu, own_cpu, child_cpu, filter_cpu, walls = [], [], [], [], []
    same = True
    for _ in range(runs):
        own, children, w, p = app_job(quality)
        app_cpu.append(own + children)
        own_cpu.append(own)
        child_cpu.append(children)
        walls.append(w)
        peaks.append(p)
        filter_cpu.append(filter_alone(option))
        same = same and open(f"{work}/app/vk208.prn", "rb").read() == open(f"{work}/filter.prn", "rb").read()
    a, f = statistics.median(app_cpu), statistics.median(filter_cpu)
    ratios.append(a / f)
    print(f"{name + ' (' + option + ')':<26} {a:8.3f} {statistics.median(own_cpu):8.3f} "
          f"{statistics.median(child_cpu):9.3f} {f:10.3f} {a / f:6.2f} {statistics.median(walls):8.3f} "
          f"{'yes' if same else 'NO':>10}")
print(f"app CPU while idle: {idle:.3f} s per second")
print(f"app resident memory: idle {idle_rss:.1f} MiB before the first job, {status(app, 'VmRSS'):.1f} MiB after "
      f"the last; while printing up to {max(peaks):.1f} MiB (VmRSS sampled), VmHWM {status(app, 'VmHWM'):.1f} MiB")
EOF
