// The printer's web pages speak the reader's language: headless chromium
// opens the printer's "Printing Defaults" and "Media" pages once asking for
// English and once for German (Accept-Language), and each vendor setting,
// its choices and the paper kinds carry the label of the app's strings file
// for that language -- no raw attribute keyword is left on the page. An IPP
// client asking in either language is pointed by printer-strings-uri to a
// strings file that holds the same labels.
//
//   node printer_labels.mjs SOURCE_DIR BUILD_DIR
//
// The English labels are written here; the German ones are read from the
// app's German strings file (app/resources/.../de.strings), which the test
// needs. Exits 0 when it passed, 1 when it failed (with screenshots of the
// pages in BUILD_DIR/tests/web/), 77 when the app or chromium is not there.
// The app runs in tools/sandbox.sh, its scratch directory under /tmp.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { freePort, openBrowser, requireTools, startApp, stopApp, withTimeout } from "./app_server.mjs";

const [sourceDir, buildDir] = process.argv.slice(2);
if (!sourceDir || !buildDir) {
  console.error("usage: node printer_labels.mjs SOURCE_DIR BUILD_DIR");
  process.exit(2);
}
const resources = path.join(sourceDir, "app/resources");
const shots = path.join(buildDir, "tests/web");

// What each page must show in English, by the key PAPPL looks its label up
// with: an attribute's name labels its control, NAME.VALUE one of its choices.
const labels = [
  { page: "printing", key: "vk208-two-ply", en: "Two-ply paper" },
  { page: "printing", key: "vk208-form-feed-mode", en: "Form feed" },
  { page: "printing", key: "vk208-mirror", en: "Mirror printing" },
  { page: "printing", key: "vk208-negative", en: "Negative printing" },
  { page: "printing", key: "vk208-perforation", en: "Perforated paper" },
  { page: "printing", key: "vk208-paper-feed", en: "Paper feed after the job (half inches)" },
  { page: "printing", key: "vk208-halftone", en: "Halftoning at normal quality" },
  { page: "printing", key: "vk208-form-feed-mode.none", en: "No form feed" },
  { page: "printing", key: "vk208-halftone.error-diffusion", en: "Error diffusion (photos)" },
  { page: "media", key: "media-type.roll", en: "Roll paper" },
  { page: "media", key: "media-type.perforated-roll", en: "Perforated roll paper" },
];
const languages = ["en", "de"];
// Text that is an attribute keyword rather than a label.
const rawKeyword = /\b(vk208-[a-z][a-z-]*|media-type\.[a-z][a-z-]*)/;

const chromium = requireTools(sourceDir, buildDir);

// A .strings file: "key" = "value"; lines, /* comments */, C escapes.
function parseStrings(text) {
  const table = new Map();
  const body = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const pair = /"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;/g;
  const unescape = (s) => s.replace(/\\(.)/g, (_, c) => ({ n: "\n", t: "\t", r: "\r" })[c] ?? c);
  for (const m of body.matchAll(pair)) table.set(unescape(m[1]), unescape(m[2]));
  return table;
}

// The app's strings file for LANG, wherever under app/resources it lives.
function findStrings(lang) {
  const name = new RegExp(`(^|[-_.])${lang.replace("-", "\\-")}\\.strings$`);
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (name.test(entry.name)) found.push(file);
    }
  };
  if (fs.existsSync(resources)) walk(resources);
  return found.sort()[0] ?? "";
}

// Get-Printer-Attributes in LANG: the printer-strings-uri it gives, and the
// languages it has strings for.
function stringsUri(uri, lang, dir) {
  const test = path.join(dir, `strings-${lang}.test`);
  fs.writeFileSync(test, [
    "{",
    `  NAME "printer-strings-uri in ${lang}"`,
    "  OPERATION Get-Printer-Attributes",
    "  GROUP operation-attributes-tag",
    "  ATTR charset attributes-charset utf-8",
    `  ATTR naturalLanguage attributes-natural-language ${lang}`,
    "  ATTR uri printer-uri $uri",
    "  ATTR keyword requested-attributes printer-strings-uri,printer-strings-languages-supported",
    "  STATUS successful-ok",
    "  DISPLAY printer-strings-uri",
    "  DISPLAY printer-strings-languages-supported",
    "}",
    "",
  ].join("\n"));
  const r = spawnSync("ipptool", ["-T", "30", "-t", uri, test], { encoding: "utf8", timeout: 60000 });
  if (r.status !== 0 || !r.stdout.includes("[PASS]")) throw new Error(`Get-Printer-Attributes in ${lang} failed:\n${r.stdout}${r.stderr}`);
  const value = (name) => (r.stdout.match(new RegExp(`^\\s*${name} \\([^)]*\\) = (.*)$`, "m")) ?? [])[1] ?? "";
  return { uri: value("printer-strings-uri"), languages: value("printer-strings-languages-supported").split(",") };
}

// What the page shows for each entry of the table, and what of it is raw.
async function readPage(page, url, lang, keys) {
  await page.setExtraHTTPHeaders({ "Accept-Language": lang });
  const response = await page.goto(url, { waitUntil: "domcontentloaded" });
  if (!response || response.status() !== 200) throw new Error(`${url} in ${lang}: HTTP ${response?.status()}`);
  return page.evaluate((keys) => {
    const shown = {};
    for (const key of keys) {
      const dot = key.indexOf(".");
      const attr = dot < 0 ? key : key.slice(0, dot);
      const value = dot < 0 ? null : key.slice(dot + 1);
      // media-type is chosen per source, in selects named SOURCE-type.
      const controls = attr === "media-type" ? [...document.querySelectorAll('select[name$="-type"]')]
        : [...document.querySelectorAll(`[name="${attr}"]`)];
      if (controls.length === 0) {
        shown[key] = null;
      } else if (value === null) {
        const th = controls[0].closest("tr")?.querySelector("th");
        shown[key] = th ? th.innerText.trim().replace(/:$/, "") : "";
      } else {
        const option = controls[0].querySelector(`option[value="${value}"]`);
        shown[key] = option ? option.textContent.trim() : null;
      }
    }
    // Every vendor setting's label and the choices of every keyword menu,
    // whatever the table names.
    const vendor = {};
    for (const control of document.querySelectorAll('[name^="vk208-"]')) {
      const th = control.closest("tr")?.querySelector("th");
      vendor[control.name] = th ? th.innerText.trim().replace(/:$/, "") : "";
    }
    const choices = [];
    for (const select of document.querySelectorAll("select")) {
      for (const option of select.options) {
        if (!/^-?\d+$/.test(option.value)) choices.push({ name: select.name, value: option.value, text: option.textContent.trim() });
      }
    }
    return { shown, vendor, text: document.body.innerText, choices };
  }, keys);
}

// PAPPL's label for a keyword it has no string for: capitalised words.
const unlabelled = (value) => value.replace(/(^|-)([a-z])/g, (_, dash, c) => (dash ? " " : "") + c.toUpperCase());

const work = fs.mkdtempSync("/tmp/vk208-web-labels-");
const appDir = path.join(work, "app");
fs.mkdirSync(appDir);
let browser;
let page;
let server;
let shot = "";
const failures = [];
let failed = null;
try {
  // The expected labels of each language.
  const files = {};
  const strings = {};
  const expected = {};
  for (const lang of languages) {
    files[lang] = findStrings(lang);
    if (files[lang]) strings[lang] = parseStrings(fs.readFileSync(files[lang], "utf8"));
    expected[lang] = new Map();
    for (const { key, en } of labels) {
      if (lang === "en") {
        expected[lang].set(key, en);
        continue;
      }
      if (!files[lang]) break;
      const value = strings[lang].get(key);
      if (value) expected[lang].set(key, value);
      else failures.push(`${path.relative(sourceDir, files[lang])} has no label for ${key}`);
    }
  }
  if (!files.de) {
    throw new Error(`cannot run yet: no German strings file (de.strings) under ${path.relative(sourceDir, resources)}/ to read the German labels from`);
  }

  const port = await freePort();
  server = startApp(sourceDir, buildDir, port, appDir, path.join(work, "serve.log"));
  const uri = await server.ready;

  ({ browser, page } = await openBrowser(chromium, work));

  for (const lang of languages) {
    for (const name of [...new Set(labels.map((l) => l.page))]) {
      const url = `http://localhost:${port}/vk208/${name}`;
      const keys = labels.filter((l) => l.page === name).map((l) => l.key);
      const { shown, vendor, text, choices } = await readPage(page, url, lang, keys);
      const before = failures.length;
      for (const key of keys) {
        const want = expected[lang].get(key);
        if (shown[key] === null) failures.push(`/vk208/${name} (${lang}): no control for ${key}`);
        else if (want && shown[key] !== want) failures.push(`/vk208/${name} (${lang}): ${key} shows "${shown[key]}", not "${want}"`);
      }
      // What the app's strings file labels, beyond the table: PAPPL's own
      // label for a standard keyword (media-type.roll, print-quality.draft)
      // must not stand in for the app's. What it does not label must still
      // not show as a keyword.
      const file = strings[lang];
      const labelled = (key, label, what) => {
        if (keys.includes(key)) return;
        if (file?.has(key)) {
          if (label !== file.get(key)) failures.push(`/vk208/${name} (${lang}): ${key} shows "${label}", not the strings file's "${file.get(key)}"`);
        } else if (what) {
          failures.push(`/vk208/${name} (${lang}): ${what} has no label ("${label}")`);
        }
      };
      for (const [key, label] of Object.entries(vendor)) labelled(key, label, label === key && `the setting ${key}`);
      for (const { name: menu, value, text: label } of choices) {
        const raw = rawKeyword.test(label) || (/^(vk208-|.*-type$)/.test(menu) && (label === value || label === unlabelled(value)));
        labelled(`${menu.endsWith("-type") ? "media-type" : menu}.${value}`, label, raw && `the choice ${value} of ${menu}`);
      }
      for (const line of text.split("\n").filter((l) => rawKeyword.test(l))) {
        failures.push(`/vk208/${name} (${lang}): raw keyword on the page: "${line.trim()}"`);
      }
      if (failures.length > before && !shot) {
        shot = path.join(shots, `printer_labels-${name}-${lang}-failure.png`);
        await page.screenshot({ path: shot, fullPage: true }).catch(() => {
          shot = "";
        });
        if (shot) console.error(`screenshot: ${shot}`);
      }
      console.log(`/vk208/${name} (${lang}): ${keys.map((k) => `${k} "${shown[k]}"`).join(", ")}`);
    }
  }

  // IPP clients get the same labels through printer-strings-uri.
  for (const lang of languages) {
    const { uri: stringsAt, languages: offered } = stringsUri(uri, lang, work);
    if (!offered.includes(lang)) failures.push(`printer-strings-languages-supported (${offered.join(",")}) lacks ${lang}`);
    if (!stringsAt) {
      failures.push(`Get-Printer-Attributes in ${lang} gives no printer-strings-uri`);
      continue;
    }
    const response = await withTimeout(fetch(stringsAt), 30000, `GET ${stringsAt}`);
    if (response.status !== 200) {
      failures.push(`GET ${stringsAt}: HTTP ${response.status}`);
      continue;
    }
    const served = parseStrings(await response.text());
    const before = failures.length;
    for (const [key, want] of expected[lang]) {
      if (served.get(key) !== want) failures.push(`${stringsAt} (${lang}): ${key} is "${served.get(key)}", not "${want}"`);
    }
    if (strings[lang]) {
      for (const [key, want] of strings[lang]) {
        if (served.get(key) !== want) failures.push(`${stringsAt} (${lang}): ${key} is "${served.get(key)}", not the strings file's "${want}"`);
      }
    }
    if (failures.length === before) console.log(`${stringsAt} (${lang}): the labels above and the rest of the strings file`);
  }
} catch (error) {
  failed = error;
} finally {
  if (failed && page && !shot) {
    try {
      shot = path.join(shots, "printer_labels-failure.png");
      await page.screenshot({ path: shot, fullPage: true });
      console.error(`screenshot: ${shot}`);
    } catch {
      // no page to show
    }
  }
  if (browser) await browser.close().catch(() => {});
  if (server) await stopApp(server.child);
  if (failed || failures.length) {
    const log = path.join(work, "serve.log");
    if (fs.existsSync(log)) console.error(`app log (last lines):\n${fs.readFileSync(log, "utf8").split("\n").slice(-30).join("\n")}`);
  }
  fs.rmSync(work, { recursive: true, force: true });
}
if (failures.length) console.error(`FAIL:\n  - ${failures.join("\n  - ")}`);
if (failed) console.error(`FAIL: ${failed.stack ?? failed}`);
if (failed || failures.length) process.exit(1);
console.log(`PASS: the printer's pages and strings files label its settings in ${languages.join(" and ")}`);
