// Every word of the printer's web pages in each of the nine languages of
// PAPPL's web interface: headless chromium asks for each language
// (Accept-Language) and opens the printer's page, its printing defaults,
// its media, its jobs (one job done, one held, so that the job table, its
// states and buttons show), its configuration and delete pages, and the
// system's page, configuration, security, logs and add-printer pages. On
// a page that is not in English:
//  - no English word of the app's English strings (which hold PAPPL's web
//    words too) shows, but for words that are the same in that language,
//    names and values (KNOWN below);
//  - where the English page shows the English text of a key of the app's
//    strings, the same place on the page shows the app's text for it in
//    that language: the app's words win over PAPPL's own for the same key.
// Before that, every language's strings file has every key of the English
// one, and no other, and no comment (PAPPL would stop reading there). A
// screenshot of every page in every language is written to
// BUILD_DIR/tests/web/languages/ (LANG-PAGE.png), to look at.
//
//   node languages.mjs SOURCE_DIR BUILD_DIR
//
// Exits 0 when it passed, 1 when it failed, 77 when the app, chromium or
// ipptool is not there. The app runs in tools/sandbox.sh, its scratch
// directory under /tmp.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { finishRun, freePort, openBrowser, requireTools, startApp } from "./app_server.mjs";

const [sourceDir, buildDir] = process.argv.slice(2);
if (!sourceDir || !buildDir) {
  console.error("usage: node languages.mjs SOURCE_DIR BUILD_DIR");
  process.exit(2);
}
const stringsDir = path.join(sourceDir, "app/resources/strings");
const pagesTool = path.join(buildDir, "tests/support/vk208-app-pages");
const shots = path.join(buildDir, "tests/web/languages");

const languages = ["en", "de", "es", "fr", "it", "ja", "nb-NO", "pl", "tr"];
const pages = [
  { name: "printer", path: "/vk208/" },
  { name: "printing", path: "/vk208/printing" },
  { name: "media", path: "/vk208/media" },
  { name: "jobs", path: "/vk208/jobs" },
  { name: "system", path: "/" },
  { name: "printer-config", path: "/vk208/config" },
  { name: "printer-delete", path: "/vk208/delete" },
  { name: "config", path: "/config" },
  { name: "security", path: "/security" },
  { name: "logs", path: "/logs" },
  { name: "add-printer", path: "/addprinter" },
];
// Words of the English strings that may show on a page in another
// language: names (the product, the printer, paper sizes), units, and
// words that language spells the same way. Lower case.
const names = ["vk208", "printer", "application", "letter", "legal", "dns-sd", "dpi", "ipp"];
const known = {
  de: ["status", "name", "normal", "text", "version", "hostname"],
  es: ["normal"],
  fr: ["configuration", "contact", "orientation", "photo", "photos", "version", "pages", "page", "mode", "file", "diffusion",
    "service", "conditions", "test"],
  it: ["password", "driver", "file"],
  ja: [],
  "nb-NO": ["status", "normal", "logging", "offline", "web", "for", "hold", "pause", "driver"],
  pl: ["status", "offline"],
  tr: ["normal", "form", "test"],
};
// What PAPPL 1.3.1 prints without looking it up (so no strings file can
// change it), on the pages of this test.
const papplLiterals = [
  "B&W", // printer-webif.c:431, the print mode of a monochrome printer
  "Save Changes", // client-webif.c:816, the button of the Configuration pages
  "name@domain", // client-webif.c:814, the example of a contact's address
];

const chromium = requireTools(sourceDir, buildDir);
if (!fs.existsSync(pagesTool)) {
  console.log(`SKIP: ${pagesTool} is not built`);
  process.exit(77);
}

// A .strings file: "key" = "value"; lines, C escapes.
function parseStrings(text) {
  const table = new Map();
  const pair = /"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;/g;
  const unescape = (s) => s.replace(/\\(.)/g, (_, c) => ({ n: "\n", t: "\t", r: "\r" })[c] ?? c);
  for (const m of text.matchAll(pair)) table.set(unescape(m[1]), unescape(m[2]));
  return table;
}

// A printf format as a pattern that matches what it prints.
function formatPattern(format) {
  const escaped = format.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`^${escaped.replace(/%[dg]/g, "[0-9.]+").replace(/%s/g, ".+?")}$`);
}

const words = (text) => text.toLowerCase().match(/[\p{L}][\p{L}'&-]*[\p{L}]|[\p{L}]/gu) ?? [];

function ippJobs(uri, dir) {
  const pwg = path.join(dir, "job.pwg");
  let r = spawnSync(pagesTool, [pwg, path.join(dir, "job.ras")], { encoding: "utf8", timeout: 60000 });
  if (r.status !== 0) throw new Error(`vk208-app-pages failed: ${r.stderr}`);
  const operation = (hold) => [
    "  GROUP operation-attributes-tag",
    "  ATTR charset attributes-charset utf-8",
    "  ATTR naturalLanguage attributes-natural-language en",
    "  ATTR uri printer-uri $uri",
    "  ATTR name requesting-user-name vk208",
    "  ATTR name job-name vk208.pwg",
    "  ATTR mimeMediaType document-format image/pwg-raster",
    ...(hold ? ["  GROUP job-attributes-tag", "  ATTR keyword job-hold-until indefinite"] : []),
  ];
  const test = path.join(dir, "jobs.test");
  fs.writeFileSync(test, [
    "{", '  NAME "A job that prints"', "  OPERATION Print-Job", ...operation(false), `  FILE "${pwg}"`,
    "  STATUS successful-ok", "}",
    "{", '  NAME "It completes"', "  OPERATION Get-Job-Attributes", '  DELAY "0,0.1"',
    "  GROUP operation-attributes-tag", "  ATTR charset attributes-charset utf-8",
    "  ATTR naturalLanguage attributes-natural-language en", "  ATTR uri printer-uri $uri",
    "  ATTR integer job-id $job-id", "  STATUS successful-ok",
    "  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH", "  REPEAT-LIMIT 1500", "}",
    "{", '  NAME "A held job"', "  OPERATION Print-Job", ...operation(true), `  FILE "${pwg}"`,
    "  STATUS successful-ok", "  EXPECT job-state WITH-VALUE 4", "}", "",
  ].join("\n"));
  r = spawnSync("ipptool", ["-T", "60", "-t", uri, test], { encoding: "utf8", timeout: 240000 });
  if (r.status !== 0 || !r.stdout.includes("Summary: 3 tests, 3 passed")) {
    throw new Error(`the jobs were not made:\n${r.stdout}${r.stderr}`);
  }
}

// The page's texts in document order, each with its place in the page:
// text nodes, the labels of buttons, placeholders and the options of menus.
async function readPage(page, url, lang) {
  await page.setExtraHTTPHeaders({ "Accept-Language": lang });
  const response = await page.goto(url, { waitUntil: "load" });
  if (!response || response.status() !== 200) throw new Error(`${url} in ${lang}: HTTP ${response?.status()}`);
  return page.evaluate(() => {
    const items = [];
    const place = (node) => {
      const steps = [];
      for (let n = node; n && n !== document.body; n = n.parentNode) {
        const siblings = n.parentNode ? [...n.parentNode.childNodes].filter((s) => s.nodeName === n.nodeName) : [];
        steps.unshift(`${n.nodeName}${siblings.indexOf(n)}`);
      }
      return steps.join("/");
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) {
        // The log page's log is the server's, in English.
        if (n.parentNode.closest("script, style, #log")) continue;
        const text = n.textContent.replace(/\s+/g, " ").trim();
        if (text) items.push({ at: place(n), text });
      } else {
        for (const attr of ["placeholder", "title"]) {
          if (n.getAttribute(attr)) items.push({ at: `${place(n)}@${attr}`, text: n.getAttribute(attr).trim() });
        }
        if (n.matches('input[type="submit"], input[type="button"]') && n.value) {
          items.push({ at: `${place(n)}@value`, text: n.value.trim() });
        }
      }
    }
    return { title: document.title, items };
  });
}

const work = fs.mkdtempSync("/tmp/vk208-web-languages-");
const appDir = path.join(work, "app");
fs.mkdirSync(appDir);
let browser;
let page;
let server;
const failures = [];
let failed = null;
try {
  // The strings files: the same keys in every language.
  const strings = {};
  for (const lang of languages) {
    const file = path.join(stringsDir, `${lang}.strings`);
    if (!fs.existsSync(file)) throw new Error(`no strings file ${path.relative(sourceDir, file)}`);
    const text = fs.readFileSync(file, "utf8");
    // PAPPL 1.3.1's reader stops at a comment on a line of its own.
    if (text.includes("/*")) failures.push(`${lang}.strings has a comment, where PAPPL stops reading it`);
    strings[lang] = parseStrings(text);
  }
  for (const lang of languages.slice(1)) {
    for (const key of strings.en.keys()) if (!strings[lang].has(key)) failures.push(`${lang}.strings lacks "${key}"`);
    for (const key of strings[lang].keys()) if (!strings.en.has(key)) failures.push(`${lang}.strings has "${key}", which en.strings has not`);
  }
  // The keys of each English text; format strings apart.
  const byText = new Map();
  const formats = [];
  for (const [key, text] of strings.en) {
    if (/%[dgs]/.test(text)) formats.push({ key, pattern: formatPattern(text) });
    else byText.set(text, [...(byText.get(text) ?? []), key]);
  }
  const englishWords = new Set();
  for (const text of strings.en.values()) for (const w of words(text.replace(/%[dgs]/g, " "))) englishWords.add(w);

  fs.mkdirSync(shots, { recursive: true });
  const port = await freePort();
  server = startApp(sourceDir, buildDir, port, appDir, path.join(work, "serve.log"));
  const uri = await server.ready;
  ippJobs(uri, work);
  ({ browser, page } = await openBrowser(chromium, work));
  await page.setViewport({ width: 1100, height: 900 });

  const english = {};
  for (const lang of languages) {
    for (const { name, path: at } of pages) {
      const url = `http://localhost:${port}${at}`;
      const shown = await readPage(page, url, lang);
      await page.screenshot({ path: path.join(shots, `${lang}-${name}.png`), fullPage: true });
      const where = `${at} (${lang})`;
      if (lang === "en") {
        english[name] = shown;
        continue;
      }
      const before = failures.length;
      // No English word.
      const allowed = new Set([...names, ...known[lang]]);
      const leftovers = new Map();
      for (const { text } of [{ text: shown.title }, ...shown.items]) {
        if (papplLiterals.includes(text)) continue;
        for (const w of words(text)) {
          if (englishWords.has(w) && !allowed.has(w) && w.length > 2) leftovers.set(w, text);
        }
      }
      for (const [w, text] of leftovers) failures.push(`${where}: the English word "${w}" in "${text}"`);
      // The app's words at the places where the English page shows them.
      const theirs = new Map(shown.items.map((i) => [i.at, i.text]));
      for (const { at: place, text } of english[name].items) {
        const got = theirs.get(place);
        if (got === undefined || (got === text && papplLiterals.includes(text))) continue;
        const bare = (t) => t.replace(/:$/, "");
        const keys = byText.get(bare(text));
        if (keys) {
          const want = keys.map((k) => strings[lang].get(k));
          if (!want.includes(bare(got))) failures.push(`${where}: ${keys.join(" / ")} shows "${bare(got)}", not "${want[0]}"`);
          continue;
        }
        const format = formats.find((f) => f.pattern.test(text));
        if (format && !formatPattern(strings[lang].get(format.key)).test(got)) {
          failures.push(`${where}: ${format.key} shows "${got}", not "${strings[lang].get(format.key)}"`);
        }
      }
      console.log(`${where}: ${failures.length === before ? "ok" : `${failures.length - before} problem(s)`}`);
    }
  }
  console.log(`screenshots: ${shots}/`);
} catch (error) {
  failed = error;
}
await finishRun({
  failed: failed || failures.length > 0,
  page,
  screenshot: path.join(buildDir, "tests/web/languages-failure.png"),
  browser,
  server,
  work,
});
if (failures.length) console.error(`FAIL:\n  - ${failures.join("\n  - ")}`);
if (failed) console.error(`FAIL: ${failed.stack ?? failed}`);
if (failed || failures.length) process.exit(1);
console.log(`PASS: the printer's pages speak ${languages.join(", ")}, with the app's words`);
