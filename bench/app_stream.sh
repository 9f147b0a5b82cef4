#!/bin/sh
# Two builds of the Printer Application side by side, in one run: what a
# raster job costs the app and how soon the printer gets its bytes. For
# each print quality (draft, normal, high), in pairs (BEFORE then AFTER,
# AFTER then BEFORE in the next pair: whichever runs first pays a little
# more), the median and range of:
#  - the app's CPU time per page (user + system of the app and of the
#    processes it ran and waited for, the filter, from /proc/PID/stat) for a
#    10-page Letter 300 dpi PWG raster job (sgray_8), against the build's
#    filter alone on the client's very file (from a file, on stdin, with the
#    arguments and environment the app gives it), and their ratio;
#  - the time from the client's first byte sent to the first and to the
#    last byte at the printer, a socket:// device (a sink on a loopback port
#    recording when bytes arrive), for a 20-page PWG raster job sent at full
#    speed and at 2 MB/s (2,000,000 bytes a second: a client on a slow link),
#    and for a 10-page PDF at full speed;
#  - 24 one-page PWG raster jobs sent at once by 24 clients: the wall time
#    from the first byte sent until all had ended (Get-Jobs polled every
#    25 ms), and how many completed.
# The machine (CPU model, cores, kernel) and each build's source commit (or
# its directory) head the report; then a table to paste into a note (beside
# each quality the halftone the app asks the filter for), and the bytes each
# job gave the printer, which should not differ between runs or builds.
# Each build's app runs with its own source tree's try script and PPD
# (tools/try-printer-app.sh --serve, in the sandbox runner), on a free port
# with its files in a scratch directory; the filter's arguments and
# environment are captured first by a separate instance of each app whose
# filter is a recording wrapper. Progress goes to standard error.
#
#   bench/app_stream.sh [--runs N] BEFORE_BUILD_DIR AFTER_BUILD_DIR   (default 5 pairs)
#
# A build directory is a CMake build tree of this project with
# app/vk208-printer-app and filter/rastertovk208 built; the test pages come
# from either tree's tests/support/vk208-app-pages (built in BEFORE when
# neither has it).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
sandbox=$top/tools/sandbox.sh
runs=5
usage() {
  sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//'
  exit "$1"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage 2; runs=$2; shift 2 ;;
    -h|--help) usage 0 ;;
    -*) usage 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage 2
case $runs in ''|*[!0-9]*|0) usage 2 ;; esac
for tree in "$1" "$2"; do
  if [ ! -x "$tree/app/vk208-printer-app" ] || [ ! -x "$tree/filter/rastertovk208" ]; then
    echo "app_stream.sh: $tree is not a build tree with app/vk208-printer-app and filter/rastertovk208 built" >&2
    exit 1
  fi
done
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)

# source_of BUILD: the source tree CMake configured BUILD from, if it has
# the try script; else this one.
source_of() {
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
  if [ -n "$src" ] && [ -x "$src/tools/try-printer-app.sh" ]; then echo "$src"; else echo "$top"; fi
}

pages_tool=
for tree in "$before" "$after"; do
  if [ -x "$tree/tests/support/vk208-app-pages" ]; then pages_tool=$tree/tests/support/vk208-app-pages; break; fi
done
if [ -z "$pages_tool" ]; then
  echo "app_stream.sh: building vk208-app-pages in $before" >&2
  cmake --build "$before" --target vk208-app-pages >/dev/null
  pages_tool=$before/tests/support/vk208-app-pages
fi

work=$(mktemp -d /tmp/vk208-bench-stream.XXXXXX)
servers=''  # "WRAPPER:APP" of every app started and not yet stopped
last_server=''
driver=''   # the measuring script's sandbox wrapper

descendants() {
  for child in $(pgrep -P "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# stop_server WRAPPER APP: ends the app by its pid (the try script and the
# sandbox runner end with it), within 15 s or by SIGKILL.
stop_server() {
  kill -TERM "$2" 2>/dev/null || true
  n=0
  while kill -0 "$2" 2>/dev/null && [ $n -lt 150 ]; do sleep 0.1; n=$((n + 1)); done
  if kill -0 "$2" 2>/dev/null; then
    kill -KILL "$2" 2>/dev/null || true
    kill -TERM "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
  rest=''
  for pair in $servers; do [ "$pair" = "$1:$2" ] || rest="$rest $pair"; done
  servers=$rest
}

cleanup() {
  if [ -n "$driver" ]; then
    measurer=$(cat "$work/driver.pid" 2>/dev/null || true)
    [ -z "$measurer" ] || kill -TERM "$measurer" 2>/dev/null || true
    wait "$driver" 2>/dev/null || true
  fi
  for pair in $servers; do stop_server "${pair%%:*}" "${pair#*:}"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start_app BUILD DIR [SOURCE]: the app of BUILD serving DIR in the sandbox
# runner on a free port (three tries: another process may take the port
# first), with SOURCE's try script and PPD (default BUILD's source); writes
# DIR.port and DIR.pid, adds the server to $servers and sets last_server.
start_app() {
  src=${3:-$(source_of "$1")}
  mkdir -p "$2"
  attempt=0
  while :; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    VK208_BUILD_DIR=$1 VK208_LOG_LEVEL=warn "$sandbox" -- "$src/tools/try-printer-app.sh" --serve "$port" "$2" \
      </dev/null >"$2.out" 2>&1 &
    wrapper=$!
    tries=0
    until grep -qx "ipp://localhost:$port/ipp/print/vk208" "$2.out" 2>/dev/null; do
      if ! kill -0 "$wrapper" 2>/dev/null || [ $tries -ge 600 ]; then break; fi
      tries=$((tries + 1))
      sleep 0.1
    done
    pid=''
    for p in $(descendants "$wrapper"); do
      if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = vk208-printer-a ]; then pid=$p; break; fi
    done
    if [ -n "$pid" ] && grep -qx "ipp://localhost:$port/ipp/print/vk208" "$2.out"; then break; fi
    if [ -n "$pid" ]; then stop_server "$wrapper" "$pid"; else kill -TERM "$wrapper" 2>/dev/null || true; wait "$wrapper" || true; fi
    attempt=$((attempt + 1))
    if [ $attempt -ge 3 ]; then
      cat "$2.out" >&2
      echo "app_stream.sh: the app of $1 did not start within 60 s" >&2
      exit 1
    fi
  done
  servers="$servers $wrapper:$pid"
  last_server=$wrapper:$pid
  echo "$port" >"$2.port"
  echo "$pid" >"$2.pid"
}

# measure ARGS...: the measuring script in the sandbox runner (the filter
# alone must not see this machine's /var/tmp/vk208 either), stopped by its
# pid if this script is stopped.
measure() {
  rm -f "$work/driver.pid"
  "$sandbox" -- python3 "$work/stream.py" "$@" &
  driver=$!
  status=0
  wait "$driver" || status=$?
  driver=''
  [ $status -eq 0 ] || exit $status
}

echo "app_stream.sh: making the documents" >&2
"$pages_tool" --pages 10 "$work/job10.pwg"
"$pages_tool" --pages 20 "$work/job20.pwg"
"$pages_tool" --pages 1 "$work/page1.pwg"
text=$top/tests/fixtures/docs/text-page.pdf photo=$top/tests/fixtures/docs/photo-page.pdf
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/doc10.pdf" \
  "$text" "$photo" "$text" "$photo" "$text" "$photo" "$text" "$photo" "$text" "$photo" >"$work/gs.log" 2>&1 ||
  { cat "$work/gs.log" >&2; echo "app_stream.sh: Ghostscript could not make the 10-page PDF" >&2; exit 1; }

cat >"$work/stream.py" <<'EOF'
import fcntl, os, pwd, resource, socket, statistics, struct, subprocess, sys, threading, time

work = sys.argv[2]
with open(f"{work}/driver.pid", "w") as f:
    f.write(f"{os.getpid()}\n")
user = pwd.getpwuid(os.getuid()).pw_name.encode()
qualities = ((3, "draft"), (4, "normal"), (5, "high"))
rate = 2_000_000      # bytes a second, for the slow client
clients = 24
tick = os.sysconf("SC_CLK_TCK")
F_SETPIPE_SZ = 1031


def say(text):
    print(f"app_stream.sh: {text}", file=sys.stderr, flush=True)


# IPP, encoded by hand: just what these requests need.
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def integer(tag, name, value):
    return attr(tag, name, struct.pack(">i", value))


def request(op, port, printer, attrs=b"", job_attrs=b""):
    return (struct.pack(">BBHI", 2, 0, op, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8")
            + attr(0x48, b"attributes-natural-language", b"en")
            + attr(0x45, b"printer-uri", b"ipp://localhost:%d/ipp/print/%s" % (port, printer))
            + attr(0x42, b"requesting-user-name", user) + attrs
            + (b"\x02" + job_attrs if job_attrs else b"") + b"\x03")


def parse(body):
    """(status, [group: {name: [value...]}]); integers and enums decoded."""
    if len(body) < 8:
        raise ConnectionError("short IPP response")
    status, groups, i, name = struct.unpack(">H", body[2:4])[0], [], 8, ""
    while i < len(body):
        tag = body[i]
        i += 1
        if tag == 0x03:
            break
        if tag < 0x10:
            groups.append({})
            continue
        length = struct.unpack(">H", body[i:i + 2])[0]
        if length:
            name = body[i + 2:i + 2 + length].decode()
        i += 2 + length
        length = struct.unpack(">H", body[i:i + 2])[0]
        value = body[i + 2:i + 2 + length]
        i += 2 + length
        if tag in (0x21, 0x23) and length == 4:
            value = struct.unpack(">i", value)[0]
        if groups:
            groups[-1].setdefault(name, []).append(value)
    return status, groups


class Connection:
    """HTTP/1.1 to the app, kept open between requests."""

    def __init__(self, port):
        self.port, self.sock, self.file = port, None, None

    def open(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=300)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")

    def close(self):
        if self.sock:
            self.file.close()
            self.sock.close()
        self.sock = self.file = None

    def head(self, printer, length):
        self.sock.sendall(b"POST /ipp/print/%s HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: application/ipp\r\n"
                          b"Content-Length: %d\r\n\r\n" % (printer, self.port, length))

    def response(self):
        while True:
            line = self.file.readline()
            if not line:
                raise ConnectionError("the app closed the connection")
            code, headers = int(line.split()[1]), {}
            while (h := self.file.readline()) not in (b"\r\n", b"\n", b""):
                key, _, value = h.partition(b":")
                headers[key.strip().lower()] = value.strip().lower()
            if code != 100:
                break
        if headers.get(b"transfer-encoding") == b"chunked":
            body = b""
            while size := int(self.file.readline().split(b";")[0], 16):
                body += self.file.read(size)
                self.file.readline()
            self.file.readline()
        else:
            body = self.file.read(int(headers.get(b"content-length", b"0")))
        if headers.get(b"connection") == b"close":
            self.close()
        if code != 200:
            raise ConnectionError(f"HTTP status {code}")
        return parse(body)

    def ipp(self, printer, data):
        for attempt in (0, 1):
            try:
                if not self.sock:
                    self.open()
                self.head(printer, len(data))
                self.sock.sendall(data)
                return self.response()
            except (ConnectionError, OSError, ValueError, IndexError):
                self.close()
                if attempt:
                    raise


class App:
    def __init__(self, label, build, dir):
        self.label, self.build, self.dir = label, build, dir
        self.port = int(open(f"{dir}.port").read())
        self.pid = int(open(f"{dir}.pid").read())
        self.poll = Connection(self.port)
        self.filter = f"{build}/filter/rastertovk208"

    def cpu(self):
        # utime + stime + cutime + cstime: the app and the children it waited for.
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()[11:15]
        return sum(int(f) for f in fields) / tick

    def job_state(self, printer, job_id):
        status, groups = self.poll.ipp(printer, request(0x0009, self.port, printer, integer(0x21, b"job-id", job_id)
                                                        + attr(0x44, b"requested-attributes", b"job-state")))
        for g in groups:
            if "job-state" in g:
                return g["job-state"][0]
        raise RuntimeError(f"no job-state for job {job_id} (status 0x{status:04x})")

    def wait_job(self, printer, job_id, limit=600):
        deadline = time.monotonic() + limit
        while (state := self.job_state(printer, job_id)) < 7:
            if time.monotonic() > deadline:
                sys.exit(f"app_stream.sh: {self.label}: job {job_id} did not end within {limit} s")
            time.sleep(0.05)
        return state

    def unfinished(self, printer):
        status, groups = self.poll.ipp(printer, request(0x000A, self.port, printer,
                                                        attr(0x44, b"which-jobs", b"not-completed")
                                                        + attr(0x44, b"requested-attributes", b"job-id")))
        return {g["job-id"][0] for g in groups if "job-id" in g}

    def print_job(self, printer, doc, format, quality, name, paced=False):
        """Print-Job on a connection of its own: (when the first byte was
        sent, when the last was, job id or None)."""
        head = request(0x0002, self.port, printer, attr(0x42, b"job-name", name) + attr(0x49, b"document-format", format),
                       integer(0x23, b"print-quality", quality))
        c = Connection(self.port)
        c.open()
        try:
            start = time.monotonic()
            c.head(printer, len(head) + len(doc))
            c.sock.sendall(head)
            view = memoryview(doc)
            if paced:
                sent = 0
                while sent < len(view):
                    n = min(16384, len(view) - sent)
                    c.sock.sendall(view[sent:sent + n])
                    sent += n
                    if (delay := start + sent / rate - time.monotonic()) > 0:
                        time.sleep(delay)
            else:
                c.sock.sendall(view)
            sent_at = time.monotonic()
            status, groups = c.response()
        finally:
            c.close()
        ids = [g["job-id"][0] for g in groups if "job-id" in g]
        return start, sent_at, (ids[0] if status < 0x100 and ids else None)


class Sink:
    """The printer: a socket:// device on a loopback port, taking every
    connection, recording when the first and the last byte since reset()
    arrived."""

    def __init__(self):
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(64)
        self.port = self.srv.getsockname()[1]
        self.lock = threading.Lock()
        self.reset()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.srv.accept()
            threading.Thread(target=self.drain, args=(conn,), daemon=True).start()

    def drain(self, conn):
        with conn:
            while True:
                try:
                    data = conn.recv(1 << 16)
                except OSError:
                    return
                if not data:
                    return
                now = time.monotonic()
                with self.lock:
                    if self.first is None:
                        self.first = now
                    self.last = now
                    self.bytes += len(data)

    def reset(self):
        with self.lock:
            self.first = self.last = None
            self.bytes = 0

    def settle(self, quiet=0.25, limit=30):
        """(first, last, bytes) once nothing has come for `quiet` seconds."""
        deadline = time.monotonic() + limit
        while True:
            with self.lock:
                first, last, count = self.first, self.last, self.bytes
            now = time.monotonic()
            if (last is not None and now - last >= quiet) or now > deadline:
                return first, last, count
            time.sleep(0.05)


def read(path):
    with open(path, "rb") as f:
        return f.read()


if sys.argv[1] == "capture":
    # One page per quality through the recording filter; its arguments and
    # environment kept per quality.
    app, into = App("capture", sys.argv[3], sys.argv[4]), sys.argv[5]
    page = read(f"{work}/page1.pwg")
    for quality, _ in qualities:
        _, _, job = app.print_job(b"vk208", page, b"image/pwg-raster", quality, b"capture")
        if job is None or app.wait_job(b"vk208", job) != 9:
            sys.exit(f"app_stream.sh: the capture job of {sys.argv[3]} did not complete")
        for what in ("args", "env"):
            os.rename(f"{into}/{what}", f"{into}/{what}-{quality}")
    sys.exit(0)

runs = int(sys.argv[3])
apps = [App(*sys.argv[i:i + 3]) for i in (4, 7)]
job10, job20, page1, pdf10 = (read(f"{work}/{n}") for n in ("job10.pwg", "job20.pwg", "page1.pwg", "doc10.pdf"))
sink = Sink()


def add_sink(app):
    env = dict(os.environ, HOME=app.dir, TMPDIR=app.dir, SNAP_COMMON=app.dir, XDG_RUNTIME_DIR=app.dir)
    r = subprocess.run([f"{app.build}/app/vk208-printer-app", "add", "-d", "sink", "-v",
                        f"socket://127.0.0.1:{sink.port}", "-m", "vk208"],
                       env=env, capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        sys.exit(f"app_stream.sh: {app.label}: adding the printer on the sink failed:\n{r.stdout}{r.stderr}")
    deadline = time.monotonic() + 30
    while True:
        try:
            if app.poll.ipp(b"sink", request(0x000B, app.port, b"sink", attr(0x44, b"requested-attributes",
                                                                           b"printer-state")))[0] < 0x100:
                return
        except (ConnectionError, OSError, ValueError, IndexError):
            pass
        if time.monotonic() > deadline:
            sys.exit(f"app_stream.sh: {app.label}: the printer on the sink does not answer")
        time.sleep(0.1)


def captured(app, quality):
    base = f"{app.dir}-capture"
    args = read(f"{base}/args-{quality}").split(b"\0")[:-1]
    env = {}
    for entry in read(f"{base}/env-{quality}").split(b"\0")[:-1]:
        key, _, value = entry.partition(b"=")
        env[key] = value
    # What the app set; the recording shell adds a few of its own.
    keep = (b"PATH", b"PPD", b"CONTENT_TYPE", b"FINAL_CONTENT_TYPE", b"LC_ALL", b"TMPDIR")
    return [app.filter.encode()] + args, {k: v for k, v in env.items() if k in keep}


def drain(fd):
    # As the app's copier takes the filter's output: 256 KiB reads, and a
    # 2 ms pause after a short one.
    while chunk := os.read(fd, 256 * 1024):
        if len(chunk) < 64 * 1024:
            time.sleep(0.002)
    os.close(fd)


def filter_alone(app, quality, pages):
    """CPU seconds a page of the build's filter on the client's 10-page file."""
    args, env = captured(app, quality)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out_read, out_write = os.pipe()
    try:
        fcntl.fcntl(out_read, F_SETPIPE_SZ, 1024 * 1024)
    except OSError:
        pass
    copier = threading.Thread(target=drain, args=(out_read,))
    copier.start()
    with open(f"{work}/job10.pwg", "rb") as data:
        p = subprocess.Popen(args, stdin=data, stdout=out_write, stderr=subprocess.DEVNULL, env=env)
    os.close(out_write)
    code = p.wait()
    copier.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if code != 0:
        sys.exit(f"app_stream.sh: the filter of {app.build} failed ({code}) on the 10-page job")
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) / pages


def app_cpu(app, quality, pages):
    before = app.cpu()
    _, _, job = app.print_job(b"vk208", job10, b"image/pwg-raster", quality, b"cpu")
    if job is None or app.wait_job(b"vk208", job) != 9:
        sys.exit(f"app_stream.sh: {app.label}: the 10-page job did not complete")
    return (app.cpu() - before) / pages


printed = {}  # (job kind, quality, app label): the byte counts the printer got


def to_sink(app, doc, format, quality, what, paced=False):
    """(first byte, last byte, client's send) in seconds from the first byte sent."""
    sink.reset()
    start, sent_at, job = app.print_job(b"sink", doc, format, quality, what.encode(), paced)
    if job is None or app.wait_job(b"sink", job) != 9:
        sys.exit(f"app_stream.sh: {app.label}: the {what} job did not complete")
    first, last, count = sink.settle()
    if first is None:
        sys.exit(f"app_stream.sh: {app.label}: the {what} job sent nothing to the printer")
    printed.setdefault((what, quality, app.label), set()).add(count)
    return first - start, last - start, sent_at - start


def at_once(app, quality):
    """(wall seconds until all 24 had ended, how many completed)."""
    sink.reset()
    ready = threading.Barrier(clients + 1)
    starts, ids = [], []
    lock = threading.Lock()

    def client():
        ready.wait()
        try:
            start, _, job = app.print_job(b"sink", page1, b"image/pwg-raster", quality, b"at-once")
        except (ConnectionError, OSError, ValueError, IndexError):
            return
        with lock:
            starts.append(start)
            if job is not None:
                ids.append(job)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    ready.wait()
    for t in threads:
        t.join()
    deadline = time.monotonic() + 300
    while app.unfinished(b"sink") & set(ids):
        if time.monotonic() > deadline:
            sys.exit(f"app_stream.sh: {app.label}: the {clients} jobs did not end within 300 s")
        time.sleep(0.025)
    wall = time.monotonic() - min(starts) if starts else float("nan")
    completed = sum(1 for job in ids if app.job_state(b"sink", job) == 9)
    sink.settle()
    return wall, completed


def machine():
    model = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    u = os.uname()
    return f"{model}, {os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {u.sysname} {u.release}"


def source(build):
    src = None
    try:
        for line in open(f"{build}/CMakeCache.txt"):
            if line.startswith("CMAKE_HOME_DIRECTORY:INTERNAL="):
                src = line.split("=", 1)[1].strip()
    except OSError:
        pass
    if not src:
        return build
    git = lambda *a: subprocess.run(["git", "-C", src, *a], capture_output=True, text=True)
    head = git("rev-parse", "--short=12", "HEAD")
    if head.returncode != 0:
        return f"{src} (not a git checkout)"
    dirty = git("status", "--porcelain", "--untracked-files=no").stdout.strip()
    return f"{head.stdout.strip()}{' + uncommitted changes' if dirty else ''} ({src})"


for app in apps:
    add_sink(app)
    # Warm up: the first job of a fresh app pays for what later ones find ready.
    app.print_job(b"vk208", page1, b"image/pwg-raster", 4, b"warm-up")
    for doc, format in ((page1, b"image/pwg-raster"), (pdf10, b"application/pdf")):
        to_sink(app, doc, format, 4, "warm-up")

rows = []  # (quality, measure, unit, [values per app])
for quality, qname in qualities:
    results = {}

    def note(measure, app, value):
        results.setdefault(measure, ([], []))[apps.index(app)].append(value)

    for pair in range(runs):
        say(f"{qname}: pair {pair + 1} of {runs}")
        # Of each kind of job, the first one after another kind pays up to a
        # tenth more (seen with two copies of one build): the builds take
        # turns going first.
        order = apps if pair % 2 == 0 else apps[::-1]
        for app in order:
            a, f = app_cpu(app, quality, 10), filter_alone(app, quality, 10)
            note("app CPU a page (ms)", app, a * 1000)
            note("filter alone CPU a page (ms)", app, f * 1000)
            note("app / filter alone", app, a / f)
        for app in order:
            first, last, _ = to_sink(app, job20, b"image/pwg-raster", quality, "full-speed")
            note("PWG 20 p, full speed: first byte (s)", app, first)
            note("PWG 20 p, full speed: last byte (s)", app, last)
        for app in order:
            first, last, sent = to_sink(app, job20, b"image/pwg-raster", quality, "paced", paced=True)
            note("PWG 20 p, 2 MB/s: first byte (s)", app, first)
            note("PWG 20 p, 2 MB/s: last byte (s)", app, last)
            note("PWG 20 p, 2 MB/s: client done sending (s)", app, sent)
        for app in order:
            first, last, _ = to_sink(app, pdf10, b"application/pdf", quality, "pdf")
            note("PDF 10 p, full speed: first byte (s)", app, first)
            note("PDF 10 p, full speed: last byte (s)", app, last)
        for app in order:
            wall, completed = at_once(app, quality)
            note(f"{clients} x 1 p PWG at once: all ended (s)", app, wall)
            note(f"{clients} x 1 p PWG at once: completed", app, completed)
    # The halftone each build's app asks of the filter for this quality.
    patterns = []
    for app in apps:
        words = captured(app, quality)[0][-1].split()
        pattern = next((w.split(b"=", 1)[1].decode() for w in words if w.startswith(b"ZpHalftonePattern=")), "?")
        if pattern not in patterns:
            patterns.append(pattern)
    label = f"{qname} ({' / '.join(patterns)})"
    for measure, values in results.items():
        rows.append((label, measure, values))


def span(values, digits):
    m = statistics.median(values)
    return f"{m:.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


table = [("quality", "measure", "BEFORE", "AFTER", "AFTER/BEFORE")]
for qname, measure, (b, a) in rows:
    if measure.endswith("completed"):
        shown = [f"{min(v)}-{max(v)} of {clients}" if min(v) != max(v) else f"{v[0]} of {clients}" for v in (b, a)]
        table.append((qname, measure, shown[0], shown[1], ""))
        continue
    digits = 1 if "(ms)" in measure else 2 if measure.startswith("app /") else 3
    mb, ma = statistics.median(b), statistics.median(a)
    table.append((qname, measure, span(b, digits), span(a, digits), f"{ma / mb:.2f}" if mb > 0 else "-"))
widths = [max(len(r[i]) for r in table) for i in range(5)]
print(f"machine: {machine()}")
print(f"BEFORE:  {source(apps[0].build)}, build {apps[0].build}")
print(f"AFTER:   {source(apps[1].build)}, build {apps[1].build}")
print(f"{runs} pairs, BEFORE then AFTER in odd pairs, AFTER then BEFORE in even ones; median (min-max); "
      "AFTER/BEFORE of the medians")
print(f"documents: Letter 300 dpi sgray_8 PWG raster, 10 pages {len(job10) / 1e6:.1f} MB, 20 pages "
      f"{len(job20) / 1e6:.1f} MB, 1 page {len(page1) / 1e6:.2f} MB; PDF, 10 pages (text and photo) "
      f"{len(pdf10) / 1e6:.2f} MB. Times: from the client's first byte sent to the byte at the printer")
print("CPU: user + system, the app with the filter it ran and waited for (/proc counts it in "
      f"{1000 / tick:.0f} ms ticks); the filter alone on the client's file")
print()
for i, r in enumerate(table):
    print("| " + " | ".join(c.ljust(w) if j < 2 else c.rjust(w) for j, (c, w) in enumerate(zip(r, widths))) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
print()
# A document should give the printer the same bytes every time, from either
# build: a difference shows at once.
print("bytes at the printer, draft / normal / high:")
for what, name in (("full-speed", "PWG 20 p, full speed"), ("paced", "PWG 20 p, 2 MB/s"), ("pdf", "PDF 10 p")):
    counts = [" / ".join(",".join(str(c) for c in sorted(printed.get((what, q, a.label), ()))) for q, _ in qualities)
              for a in apps]
    print(f"  {name}: BEFORE {counts[0]}; AFTER {counts[1]}")
EOF

# The capture: each build's app in a tree of links whose filter records its
# arguments and environment before it runs the real one.
n=0
for build in "$before" "$after"; do
  n=$((n + 1))
  dir=$work/app$n
  mkdir -p "$work/capture$n/app" "$work/capture$n/filter" "$dir-capture"
  ln -s "$build/app/vk208-printer-app" "$work/capture$n/app/vk208-printer-app"
  cat >"$work/capture$n/filter/rastertovk208" <<WRAPPER
#!/bin/sh
printf '%s\\0' "\$@" >"$dir-capture/args"
env -0 >"$dir-capture/env"
exec "$build/filter/rastertovk208" "\$@"
WRAPPER
  chmod +x "$work/capture$n/filter/rastertovk208"
  echo "app_stream.sh: capturing the filter's arguments in $build" >&2
  # The capture instance's try script and PPD are the build's own.
  start_app "$work/capture$n" "$dir-capture-app" "$(source_of "$build")"
  measure capture "$work" "$build" "$dir-capture-app" "$dir-capture"
  stop_server "${last_server%%:*}" "${last_server#*:}"
done

echo "app_stream.sh: starting both apps" >&2
start_app "$before" "$work/app1"
start_app "$after" "$work/app2"
measure measure "$work" "$runs" BEFORE "$before" "$work/app1" AFTER "$after" "$work/app2"
