#!/bin/sh
# The Printer Application against the filter alone, in one run: a 10-page
# 300 dpi Letter PWG raster job (gray levels and text-like content) sent with
# ipptool, from submit to completed, for each print quality, against
# rastertovk208 (a) on the very input the app writes into it (uncompressed
# lines of the imageable area, through a pipe, with the app's arguments and
# environment) and (b) on the client's PWG job itself (from a file). The
# app's input to the filter, its arguments and environment are captured
# first, by a separate app instance whose filter is a recording wrapper; the
# timed instance runs the real filter. The filter alone writes into a pipe
# drained as the app drains it (a file would cost it more per write). CPU
# is user + system time: of the app and of the processes it ran and waited
# for (the filter), from /proc/PID/stat; of the filter alone, as its parent
# sees it. Also the app's resident memory idle and while printing (VmRSS,
# VmHWM), whether the app's stream is the filter's on the app's input, and
# whether it is the stream of the CUPS chain (the filter on the pages'
# imageable areas as the chain hands them over). The machine (CPU model,
# cores, kernel) heads the report.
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

# start_app BUILD DIR: starts the app of BUILD's layout on a free port with
# its files in DIR; sets server (the script's pid), app (the app's) and port.
start_app() {
  mkdir -p "$2"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  VK208_BUILD_DIR=$1 VK208_LOG_LEVEL=warn "$top/tools/try-printer-app.sh" --serve "$port" "$2" >"$2.log" 2>&1 &
  server=$!
  tries=0
  until grep -q '^ipp://' "$2.log"; do
    kill -0 "$server" 2>/dev/null || { cat "$2.log" >&2; exit 1; }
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
}

stop_app() {
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}

# The capture: a build tree of links whose filter records its arguments,
# environment and input, then runs the real filter on them.
mkdir -p "$work/capture-build/app" "$work/capture-build/filter" "$work/capture"
ln -s "$build/app/vk208-printer-app" "$work/capture-build/app/vk208-printer-app"
cat >"$work/capture-build/filter/rastertovk208" <<WRAPPER
#!/bin/sh
printf '%s\\0' "\$@" >"$work/capture/args"
env -0 >"$work/capture/env"
tee "$work/capture/input.ras" | "$build/filter/rastertovk208" "\$@"
WRAPPER
chmod +x "$work/capture-build/filter/rastertovk208"

cat >"$work/app_bench.py" <<'EOF'
import fcntl, os, resource, statistics, subprocess, sys, threading, time

mode, app, port, work, filt, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
uri = f"ipp://localhost:{port}/ipp/print/vk208"
tick = os.sysconf("SC_CLK_TCK")
qualities = ((3, "draft"), (4, "normal"), (5, "high"))
F_SETPIPE_SZ = 1031
app_pipe_size = 1024 * 1024  # what the app asks of the pipe into its filter
app_write = 256 * 1024       # and how much it writes at a time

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

if mode == "capture":
    # One job per quality through the recording filter: its arguments,
    # environment and input, kept per quality.
    for quality, _ in qualities:
        app_job(quality)
        for what in ("args", "env"):
            os.rename(f"{work}/capture/{what}", f"{work}/capture/{what}-{quality}")
        os.rename(f"{work}/capture/input.ras", f"{work}/capture/input-{quality}.ras")
    sys.exit(0)

def captured(quality):
    args = open(f"{work}/capture/args-{quality}", "rb").read().split(b"\0")[:-1]
    env = {}
    for entry in open(f"{work}/capture/env-{quality}", "rb").read().split(b"\0")[:-1]:
        key, _, value = entry.partition(b"=")
        env[key] = value
    # What the app set; the recording shell adds a few of its own.
    keep = (b"PATH", b"PPD", b"CONTENT_TYPE", b"FINAL_CONTENT_TYPE", b"LC_ALL", b"TMPDIR")
    return [filt.encode()] + args, {k: v for k, v in env.items() if k in keep}

def drain(fd, out):
    # As the app's copier takes the filter's output: 256 KiB reads, and a
    # 2 ms pause after a short one so that the pipe gathers.
    with open(out, "wb") as o:
        while chunk := os.read(fd, app_write):
            o.write(chunk)
            if len(chunk) < app_write // 4:
                time.sleep(0.002)
    os.close(fd)

def filter_alone(args, env, path, out, through_pipe):
    """The filter's CPU seconds on `path` (through a pipe written as the app
    writes it, or from the file), its output through a pipe as in the app."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out_read, out_write = os.pipe()
    try:
        fcntl.fcntl(out_read, F_SETPIPE_SZ, app_pipe_size)
    except OSError:
        pass
    copier = threading.Thread(target=drain, args=(out_read, out))
    copier.start()
    if through_pipe:
        p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=out_write, stderr=subprocess.DEVNULL, env=env)
        os.close(out_write)
        try:
            fcntl.fcntl(p.stdin.fileno(), F_SETPIPE_SZ, app_pipe_size)
        except OSError:
            pass
        try:
            with open(path, "rb") as data:
                while chunk := data.read(app_write):
                    p.stdin.write(chunk)
            p.stdin.close()
        except BrokenPipeError:
            pass
    else:
        with open(path, "rb") as data:
            p = subprocess.Popen(args, stdin=data, stdout=out_write, stderr=subprocess.DEVNULL, env=env)
        os.close(out_write)
    code = p.wait()
    copier.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if code != 0:
        sys.exit(f"app.sh: the filter failed ({code}) on {path}")
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

def machine():
    model = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    u = os.uname()
    return f"{model}, {os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {u.sysname} {u.release}"

idle_rss = status(app, "VmRSS")
idle = cpu(app)[0]
time.sleep(2)
idle = (cpu(app)[0] - idle) / 2
print(f"machine: {machine()}")
print(f"10-page Letter job, 300 dpi, median of {runs} runs; CPU = user + system seconds")
print("filter (a): on the app's own input to it, through a pipe; (b): on the client's PWG job, from a file")
print(f"{'quality':<26} {'app CPU':>8} {'(itself':>8} {'children)':>9} {'filter(a)':>9} {'ratio':>6} "
      f"{'filter(b)':>9} {'ratio':>6} {'app wall':>8} {'same as (a)':>11} {'as CUPS':>8}")
peaks = []
for quality, name in qualities:
    args, env = captured(quality)
    option = next((w.split(b"=", 1)[1].decode() for w in args[-1].split() if w.startswith(b"ZpHalftonePattern=")), "?")
    app_cpu, own_cpu, child_cpu, on_input, on_pwg, walls = [], [], [], [], [], []
    same = True
    for _ in range(runs):
        own, children, w, p = app_job(quality)
        app_cpu.append(own + children)
        own_cpu.append(own)
        child_cpu.append(children)
        walls.append(w)
        peaks.append(p)
        on_input.append(filter_alone(args, env, f"{work}/capture/input-{quality}.ras", f"{work}/filter.prn", True))
        same = same and open(f"{work}/app/vk208.prn", "rb").read() == open(f"{work}/filter.prn", "rb").read()
        on_pwg.append(filter_alone(args, env, f"{work}/job.pwg", f"{work}/filter-pwg.prn", False))
    # The stream of the CUPS chain: the filter on the imageable areas as the
    # chain hands them over.
    filter_alone(args, env, f"{work}/job.ras", f"{work}/filter-chain.prn", False)
    as_chain = open(f"{work}/app/vk208.prn", "rb").read() == open(f"{work}/filter-chain.prn", "rb").read()
    a, fa, fb = statistics.median(app_cpu), statistics.median(on_input), statistics.median(on_pwg)
    print(f"{name + ' (' + option + ')':<26} {a:8.3f} {statistics.median(own_cpu):8.3f} "
          f"{statistics.median(child_cpu):9.3f} {fa:9.3f} {a / fa:6.2f} {fb:9.3f} {a / fb:6.2f} "
          f"{statistics.median(walls):8.3f} {'yes' if same else 'NO':>11} {'yes' if as_chain else 'NO':>8}")
print(f"the app's input to the filter: {os.path.getsize(f'{work}/capture/input-3.ras') / 1e6:.1f} MB uncompressed; "
      f"the client's PWG job: {os.path.getsize(f'{work}/job.pwg') / 1e6:.1f} MB")
print(f"app CPU while idle: {idle:.3f} s per second")
print(f"app resident memory: idle {idle_rss:.1f} MiB before the first job, {status(app, 'VmRSS'):.1f} MiB after "
      f"the last; while printing up to {max(peaks):.1f} MiB (VmRSS sampled), VmHWM {status(app, 'VmHWM'):.1f} MiB")
EOF

start_app "$work/capture-build" "$work/capture-app"
python3 "$work/app_bench.py" capture "$app" "$port" "$work" "$build/filter/rastertovk208" "$runs"
stop_app
start_app "$build" "$work/app"
python3 "$work/app_bench.py" measure "$app" "$port" "$work" "$build/filter/rastertovk208" "$runs"
