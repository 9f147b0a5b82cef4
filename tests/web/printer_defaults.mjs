// The Printer Application's web interface in a real browser: headless
// chromium changes the printer's default darkness and print quality on the
// printer's "Printing Defaults" page, and the next job, sent by ipptool with
// neither attribute, prints exactly what the filter prints with the density
// and the halftone chosen there.
//
//   node printer_defaults.mjs SOURCE_DIR BUILD_DIR
//
// Exits 0 when it passed, 1 when it failed (with a screenshot of the page in
// BUILD_DIR/tests/web/), 77 when the app or chromium is not there. Its
// scratch directory is under /tmp, which the filter's sandbox shares.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { finishRun, freePort, openBrowser, requireTools, startApp, withTimeout } from "./app_server.mjs";

const [sourceDir, buildDir] = process.argv.slice(2);
if (!sourceDir || !buildDir) {
  console.error("usage: node printer_defaults.mjs SOURCE_DIR BUILD_DIR");
  process.exit(2);
}
const pagesTool = path.join(buildDir, "tests/support/vk208-app-pages");
const filter = path.join(buildDir, "filter/rastertovk208");
const preview = path.join(buildDir, "tools/vk208-preview");
const sandbox = path.join(sourceDir, "tools/sandbox.sh");
const ppd = path.join(sourceDir, "ppd/vk208.ppd");
const screenshot = path.join(buildDir, "tests/web/printer_defaults-failure.png");

// What the test sets on the web page, and what the filter gets for it.
const darkness = "80"; // percent: density level 8
const quality = "draft"; // threshold
const filterOptions = "media=Letter ZpDensity=8 ZpHalftonePattern=ZpBinary";
const setupLine = /^setup: .*density 200 \(level 8/m;

const chromium = requireTools(sourceDir, buildDir);

function run(argv, options = {}) {
  const r = spawnSync(argv[0], argv.slice(1), { timeout: 240000, maxBuffer: 64 << 20, ...options });
  if (r.error) throw r.error;
  return r;
}

function printJobTest(document) {
  const operation = [
    "  GROUP operation-attributes-tag",
    "  ATTR charset attributes-charset utf-8",
    "  ATTR naturalLanguage attributes-natural-language en",
    "  ATTR uri printer-uri $uri",
    "  ATTR name requesting-user-name web",
  ];
  return [
    "{",
    '  NAME "Print-Job"',
    "  OPERATION Print-Job",
    ...operation,
    "  ATTR mimeMediaType document-format image/pwg-raster",
    `  FILE "${document}"`,
    "  STATUS successful-ok",
    "  EXPECT job-id OF-TYPE integer",
    "}",
    "{",
    '  NAME "Wait for the job"',
    "  OPERATION Get-Job-Attributes",
    '  DELAY "0,0.1"',
    ...operation,
    "  ATTR integer job-id $job-id",
    "  STATUS successful-ok",
    "  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH",
    "  REPEAT-LIMIT 1500",
    "}",
    "{",
    '  NAME "The job completed"',
    "  OPERATION Get-Job-Attributes",
    ...operation,
    "  ATTR integer job-id $job-id",
    "  STATUS successful-ok",
    "  EXPECT job-state WITH-VALUE 9",
    "  DISPLAY job-state-reasons",
    "}",
    "",
  ].join("\n");
}

// The first line where two preview listings part, with a little context.
function firstDifference(a, b) {
  const x = a.split("\n");
  const y = b.split("\n");
  let k = 0;
  while (k < x.length && k < y.length && x[k] === y[k]) ++k;
  const around = (lines) => lines.slice(Math.max(0, k - 3), k + 4).map((l) => `    ${l.slice(0, 160)}`).join("\n");
  return `first different line ${k + 1}:\n  app:\n${around(x)}\n  filter:\n${around(y)}`;
}

const work = fs.mkdtempSync("/tmp/vk208-web-");
const appDir = path.join(work, "app");
fs.mkdirSync(appDir);
let browser;
let page;
let server;
let failed = null;
try {
  const port = await freePort();
  server = startApp(sourceDir, buildDir, port, appDir, path.join(work, "serve.log"));
  const uri = await server.ready;

  ({ browser, page } = await openBrowser(chromium, work));

  // The printer's home page links its printing defaults.
  await page.goto(`http://localhost:${port}/vk208/`, { waitUntil: "domcontentloaded" });
  const defaultsLink = await page.$('a[href$="/vk208/printing"]');
  if (!defaultsLink) throw new Error("the printer's page has no link to its printing defaults");
  await Promise.all([page.waitForNavigation({ waitUntil: "domcontentloaded" }), defaultsLink.click()]);

  const darknessBefore = await page.$eval('select[name="print-darkness"]', (s) => s.value);
  const qualityBefore = await page.$eval('input[name="print-quality"]:checked', (r) => r.value);
  // Normal is what desktop clients send; it prints the printer's halftone.
  if (darknessBefore !== "50" || qualityBefore !== "normal") {
    throw new Error(`the page shows darkness ${darknessBefore} and quality ${qualityBefore}, not 50 and normal`);
  }
  await page.select('select[name="print-darkness"]', darkness);
  await page.click(`input[name="print-quality"][value="${quality}"]`);
  const submit = await page.$('form input[type="submit"], form button[type="submit"]');
  if (!submit) throw new Error("the printing defaults form has no submit button");
  await Promise.all([page.waitForNavigation({ waitUntil: "domcontentloaded" }), submit.click()]);
  const body = await page.$eval("body", (b) => b.innerText);
  if (!body.includes("Changes saved")) throw new Error(`the form was not saved; the page says:\n${body.slice(0, 2000)}`);
  // The page shown after saving reads the printer's new defaults.
  const darknessAfter = await page.$eval('select[name="print-darkness"]', (s) => s.value);
  const qualityAfter = await page.$eval('input[name="print-quality"]:checked', (r) => r.value);
  if (darknessAfter !== darkness || qualityAfter !== quality) {
    throw new Error(`after saving the page shows darkness ${darknessAfter} and quality ${qualityAfter}`);
  }

  // The next job carries them.
  const pwg = path.join(work, "job.pwg");
  const ras = path.join(work, "job.ras");
  let r = run([pagesTool, pwg, ras]);
  if (r.status !== 0) throw new Error(`vk208-app-pages failed: ${r.stderr}`);
  fs.writeFileSync(path.join(work, "job.test"), printJobTest(pwg));
  r = run(["ipptool", "-T", "60", "-t", uri, path.join(work, "job.test")], { encoding: "utf8" });
  // ipptool exits 0 also when it cannot parse a test: the summary decides.
  if (r.status !== 0 || !r.stdout.includes("Summary: 3 tests, 3 passed")) {
    throw new Error(`the job failed:\n${r.stdout}${r.stderr}`);
  }

  const got = fs.readFileSync(path.join(appDir, "vk208.prn"));
  const wantPath = path.join(work, "filter.prn");
  r = run([sandbox, "--", filter, "7", "web", "defaults", "1", filterOptions, ras], {
    env: { PATH: process.env.PATH, PPD: ppd },
    stdio: ["ignore", fs.openSync(wantPath, "w"), "pipe"],
  });
  if (r.status !== 0) throw new Error(`the filter failed (${r.status}): ${r.stderr}`);
  const want = fs.readFileSync(wantPath);

  const listing = run([preview, path.join(appDir, "vk208.prn")], { encoding: "utf8" }).stdout;
  if (!setupLine.test(listing)) {
    throw new Error(`the job's setup does not carry density level 8:\n${listing.split("\n").filter((l) => l.startsWith("setup:")).join("\n")}`);
  }
  if (!got.equals(want)) {
    const wantListing = run([preview, wantPath], { encoding: "utf8" }).stdout;
    throw new Error(`the app's stream is not the filter's with ${filterOptions}:\n${firstDifference(listing, wantListing)}`);
  }
  console.log(`PASS: darkness ${darkness} and quality ${quality} set on the web page; the next job printed ${got.length} bytes, the filter's with ${filterOptions}`);
} catch (error) {
  failed = error;
} finally {
  await finishRun({ failed, page, screenshot, browser, server, work });
}
if (failed) {
  console.error(`FAIL: ${failed.stack ?? failed}`);
  process.exit(1);
}
