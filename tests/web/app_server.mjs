// Shared by the browser tests: what they need before they start (the app,
// chromium, ipptool), a free port, a bounded wait, Debian's chromium driven
// by puppeteer-core, and the Printer Application started through tools/try-printer-app.sh --serve in the
// sandbox (so the filter it runs never sees this machine's /var/tmp/vk208),
// in a process group of its own, stopped by its pid.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

export function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}

export function which(program) {
  const r = spawnSync("sh", ["-c", `command -v ${program}`], { encoding: "utf8" });
  return r.status === 0 ? r.stdout.trim() : "";
}

// Skips the test unless the app, the try script, chromium and ipptool are
// there; returns chromium's path.
export function requireTools(sourceDir, buildDir) {
  const app = path.join(buildDir, "app/vk208-printer-app");
  if (!fs.existsSync(app)) skip(`the Printer Application is not built (${app})`);
  if (!fs.existsSync(path.join(sourceDir, "tools/try-printer-app.sh"))) skip("tools/try-printer-app.sh is missing");
  const chromium = which("chromium");
  if (!chromium) skip("chromium is not installed (Debian package chromium)");
  if (!which("ipptool")) skip("ipptool is not installed (Debian package cups-ipp-utils)");
  return chromium;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The app serving DIR on PORT, its output in LOG; `ready` resolves with the
// printer's URI once it takes jobs.
export function startApp(sourceDir, buildDir, port, dir, log) {
  const uri = `ipp://localhost:${port}/ipp/print/vk208`;
  const out = fs.openSync(log, "w");
  const lsan = `suppressions=${path.join(sourceDir, "app/lsan.supp")}:fast_unwind_on_malloc=0`;
  const sandbox = path.join(sourceDir, "tools/sandbox.sh");
  const serve = path.join(sourceDir, "tools/try-printer-app.sh");
  const child = spawn(sandbox, ["--", serve, "--serve", String(port), dir], {
    env: {
      PATH: process.env.PATH,
      VK208_BUILD_DIR: buildDir,
      HOME: dir,
      TMPDIR: dir,
      LANG: "C",
      LSAN_OPTIONS: process.env.LSAN_OPTIONS ? `${lsan}:${process.env.LSAN_OPTIONS}` : lsan,
    },
    stdio: ["ignore", out, out],
    detached: true,
  });
  fs.closeSync(out);
  const ready = new Promise((resolve, reject) => {
    const poll = setInterval(() => {
      if (fs.readFileSync(log, "utf8").includes(`${uri}\n`)) {
        clearInterval(poll);
        resolve(uri);
      }
    }, 100);
    child.on("error", (error) => {
      clearInterval(poll);
      reject(error);
    });
    child.on("exit", (code, signal) => {
      clearInterval(poll);
      reject(new Error(`the app exited (${code ?? signal}) before it was ready:\n${fs.readFileSync(log, "utf8")}`));
    });
  });
  return { child, ready: withTimeout(ready, 60000, "the app's start") };
}

// SIGTERM to the group reaches the try script, which stops the app it runs;
// what is left after 15 s is killed.
export async function stopApp(child) {
  const signalGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // the whole group has gone
    }
  };
  if (child.exitCode === null && child.signalCode === null) {
    const gone = new Promise((resolve) => child.once("exit", resolve));
    signalGroup("SIGTERM");
    await Promise.race([gone, new Promise((resolve) => setTimeout(resolve, 15000))]);
  }
  signalGroup("SIGKILL");
}

// The end of a test run, passed or FAILED: a screenshot of PAGE when it
// failed, the browser, CLOSERS (e.g. other servers) and the app stopped,
// the app's last log lines when it failed, WORK removed.
export async function finishRun({ failed, page, screenshot, browser, closers = [], server, work }) {
  if (failed && page) {
    try {
      await page.screenshot({ path: screenshot, fullPage: true });
      console.error(`screenshot: ${screenshot}`);
    } catch {
      // no page to show
    }
  }
  if (browser) await browser.close().catch(() => {});
  for (const close of closers) close();
  if (server) await stopApp(server.child);
  if (failed) {
    const log = path.join(work, "serve.log");
    if (fs.existsSync(log)) console.error(`app log (last lines):\n${fs.readFileSync(log, "utf8").split("\n").slice(-30).join("\n")}`);
  }
  fs.rmSync(work, { recursive: true, force: true });
}

// Headless chromium with a profile in WORK and a page. The network flags
// keep it from calling out; --no-sandbox only for root, where chromium
// refuses to start without it. EXTRA: more command-line flags.
export async function openBrowser(chromium, work, extra = []) {
  const { default: puppeteer } = await import("puppeteer-core");
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${path.join(work, "chromium-profile")}`,
    ...extra,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await withTimeout(puppeteer.launch({ executablePath: chromium, headless: true, args }), 60000,
    "chromium's start");
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);
  return { browser, page };
}
