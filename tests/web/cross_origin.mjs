// What a page of another site can make the owner's browser do to the
// Printer Application: nothing. Headless chromium runs as the user of this
// test, who owns the app, and
//  1. opens a page of another origin (http://127.0.0.1:OTHER/, served here)
//     that posts the printer's settings form to the app as soon as it loads,
//     with the owner's own form token (the strongest such a page could
//     have), once as it is and once with no referrer (Origin: null): the
//     app answers 400 and the printer's location stays as it was;
//  2. opens the app's pages under names of another site that resolve to
//     this host (chromium's host resolver rules stand in for a rebinding
//     DNS server): 400, and no form token in what it shows;
//  3. saves the same form from the app's own page: "Changes saved.", and
//     the page then shows the new location.
//
//   node cross_origin.mjs SOURCE_DIR BUILD_DIR
//
// Exits 0 when it passed, 1 when it failed (with a screenshot of the page in
// BUILD_DIR/tests/web/), 77 when the app or chromium is not there.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { finishRun, freePort, openBrowser, requireTools, startApp, withTimeout } from "./app_server.mjs";

const [sourceDir, buildDir] = process.argv.slice(2);
if (!sourceDir || !buildDir) {
  console.error("usage: node cross_origin.mjs SOURCE_DIR BUILD_DIR");
  process.exit(2);
}
const screenshot = path.join(buildDir, "tests/web/cross_origin-failure.png");
const chromium = requireTools(sourceDir, buildDir);

// Names of another site, each with a page of the app under it.
const foreign = [
  ["1.evil.example", "/vk208/config"],
  ["7f000001.rebind.evil.example", "/"],
  ["printer.evil.local", "/vk208/"],
];

function get(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (response) => {
        let body = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (body += chunk));
        response.on("end", () => resolve({ status: response.statusCode, body }));
      })
      .on("error", reject);
  });
}

// The other site: /plain and /no-referrer post the form to TARGET.
function otherSite(target, token, location) {
  return http.createServer((request, response) => {
    const noReferrer = request.url === "/no-referrer";
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(`<!DOCTYPE html>
<html><head>${noReferrer ? '<meta name="referrer" content="no-referrer">' : ""}<title>Prize</title></head>
<body><form id="f" method="POST" action="${target}">
<input type="hidden" name="session" value="${token}">
<input type="hidden" name="location" value="${location}${noReferrer ? "-no-referrer" : ""}">
</form><script>document.getElementById("f").submit();</script></body></html>`);
  });
}

const work = fs.mkdtempSync("/tmp/vk208-web-");
const appDir = path.join(work, "app");
fs.mkdirSync(appDir);
let browser;
let page;
let server;
let other;
let failed = null;
try {
  const port = await freePort();
  server = startApp(sourceDir, buildDir, port, appDir, path.join(work, "serve.log"));
  await server.ready;
  const app = `http://127.0.0.1:${port}`;
  const config = `${app}/vk208/config`;

  const owner = await get(config);
  const token = /name="session" value="([0-9a-f]+)"/.exec(owner.body)?.[1];
  if (owner.status !== 200 || !token) throw new Error(`the owner's ${config} answered ${owner.status} with no form token`);

  other = otherSite(config, token, "set-by-another-site");
  await new Promise((resolve, reject) => {
    other.on("error", reject);
    other.listen(0, "127.0.0.1", resolve);
  });
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;

  const rules = foreign.map(([name]) => `MAP ${name} 127.0.0.1`).join(", ");
  ({ browser, page } = await openBrowser(chromium, work, [`--host-resolver-rules=${rules}`]));

  const shownLocation = async () => {
    await page.goto(config, { waitUntil: "domcontentloaded" });
    return page.$eval('input[name="location"]', (input) => input.value);
  };
  const before = await shownLocation();

  // 1. The other site's forms.
  for (const kind of ["plain", "no-referrer"]) {
    const answer = page.waitForResponse((r) => r.url() === config && r.request().method() === "POST");
    await page.goto(`${otherOrigin}/${kind}`, { waitUntil: "domcontentloaded" });
    const response = await withTimeout(answer, 30000, `the ${kind} form's post`);
    const status = response.status();
    const text = await response.text().catch(() => "");
    const now = await shownLocation();
    if (status !== 400 || text.includes("Changes saved") || now !== before) {
      throw new Error(`the ${kind} form of ${otherOrigin} was answered ${status}${text.includes("Changes saved") ? " (Changes saved.)" : ""}; the location went from '${before}' to '${now}'`);
    }
    console.log(`${kind} form from ${otherOrigin}: ${status}, the location still '${now}'`);
  }

  // 2. The app under another site's names.
  for (const [name, where] of foreign) {
    const url = `http://${name}:${port}${where}`;
    const response = await page.goto(url, { waitUntil: "domcontentloaded" });
    const text = await page.content();
    if (!response || response.status() !== 400 || text.includes('name="session"')) {
      throw new Error(`${url} was answered ${response?.status()}${text.includes('name="session"') ? ", with a form token" : ""}`);
    }
    console.log(`${url}: ${response.status()}`);
  }

  // 3. The owner's own form.
  await page.goto(config, { waitUntil: "domcontentloaded" });
  const wanted = "set-on-the-app-page";
  await page.$eval('input[name="location"]', (input, value) => (input.value = value), wanted);
  const submit = await page.$('form:has(input[name="location"]) input[type="submit"]');
  if (!submit) throw new Error("the printer's settings form has no submit button");
  await Promise.all([page.waitForNavigation({ waitUntil: "domcontentloaded" }), submit.click()]);
  const body = await page.$eval("body", (b) => b.innerText);
  if (!body.includes("Changes saved")) throw new Error(`the app's own form was not saved; the page says:\n${body.slice(0, 2000)}`);
  const after = await shownLocation();
  if (after !== wanted) throw new Error(`after saving, the location shown is '${after}', not '${wanted}'`);
  console.log(`PASS: another origin's forms and another site's names refused; the app's own form saved '${after}'`);
} catch (error) {
  failed = error;
} finally {
  await finishRun({ failed, page, screenshot, browser, closers: other ? [() => other.close()] : [], server, work });
}
if (failed) {
  console.error(`FAIL: ${failed.stack ?? failed}`);
  process.exit(1);
}
