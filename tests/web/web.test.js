// The web edition in a real browser: the system's chromium, headless,
// driven by playwright-core. The page is served from build/web/site by a
// static server on the loopback address, and once opened from the file
// system as one file. Each case gives the page a set made by the test
// tools (tests/web/make-fixtures), restores it, downloads the zip and
// checks every file byte for byte with its date, with unzip(1) and
// Python's zipfile as the independent readers.
//
//   node --test tests/web/            (tests/web/run sets it all up)
//
// Environment: QUOBRANT_WEB_SITE (the built folder), QUOBRANT_WEB_FIXTURES
// (made by make-fixtures), QUOBRANT_CHROMIUM (else chromium on PATH),
// QUOBRANT_WEB_SCREENSHOT (where the screenshot of a restore goes),
// QUOBRANT_WEB_TIMINGS (a file that the timings are written to).
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const { chromium } = require("playwright-core");

const site = process.env.QUOBRANT_WEB_SITE;
const fixtures = process.env.QUOBRANT_WEB_FIXTURES;
const sample = process.env.QUOBRANT_WEB_SAMPLE;
const bench = process.env.QUOBRANT_WEB_BENCH;
const benchCompressed = process.env.QUOBRANT_WEB_BENCH_COMPRESSED;
const timings = [];
const withLibdsk = Boolean(site) && fs.existsSync(path.join(site, "archive-worker.js"));

function findChromium() {
  if (process.env.QUOBRANT_CHROMIUM) return process.env.QUOBRANT_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error("no chromium on PATH (set QUOBRANT_CHROMIUM)");
}

// A static server for the built folder, on the loopback address only.
function serve(root) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

let browser;
let server;
let base;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quobrant-web-"));

before(async () => {
  assert.ok(site && fs.existsSync(path.join(site, "index.html")), "QUOBRANT_WEB_SITE: the built folder");
  assert.ok(fixtures && fs.existsSync(path.join(fixtures, "originals")), "QUOBRANT_WEB_FIXTURES: make-fixtures' folder");
  server = await serve(path.resolve(site));
  base = `http://127.0.0.1:${server.address().port}/`;
  const asRoot = process.getuid?.() === 0;
  browser = await chromium.launch({
    executablePath: findChromium(),
    // The sandbox stays on for a user; root's chromium will not start with it.
    chromiumSandbox: !asRoot,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", ...(asRoot ? ["--no-sandbox"] : [])],
    // A zone with summer time: the dates must come back the same whatever
    // the browser's clock says.
    env: { ...process.env, TZ: "Europe/Berlin" },
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (process.env.QUOBRANT_WEB_TIMINGS) fs.writeFileSync(process.env.QUOBRANT_WEB_TIMINGS, timings.join("\n") + "\n");
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openPage(url = base) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector("#options-note") !== null);
  return { page, context, errors };
}

const imagesOf = (folder) => fs.readdirSync(folder).filter((n) => n.endsWith(".img")).map((n) => path.join(folder, n));

async function giveImages(page, files) {
  await page.setInputFiles("#pick-files", files);
}

async function diskNames(page) {
  return page.$$eval("#disk-list .disk-name", (spans) => spans.map((s) => s.textContent));
}

// The list once the program has said which disk each image holds.
async function sortedBySet(page, names) {
  await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll("#disk-list .disk-name")]
    .map((s) => s.textContent)) === want && !/being read…/.test(document.querySelector("#disk-list").textContent),
  JSON.stringify(names), { timeout: 60000 });
}

// No text of the page names the worker's own paths (/in/d3/disk3.img).
async function noInternalPaths(page) {
  const text = await page.evaluate(() => document.body.innerText + document.querySelector("#console").textContent);
  assert.doesNotMatch(text, /\/in\/d\d/);
}

async function waitForCatalogue(page) {
  await page.waitForFunction(() => !/^Reading the catalogue/.test(document.querySelector("#set-summary").textContent));
  return page.textContent("#set-summary");
}

// The result: its rows in the catalogue's order (a file that no entry
// names last), and shown, the rows' names and states in the table's own
// order, which puts the files that did not come back whole first.
async function restore(page, click = () => page.click("#restore")) {
  await click();
  await page.waitForSelector("#result:not([hidden])", { timeout: 120000 });
  const result = await page.evaluate(() => ({
    summary: document.querySelector("#result-summary").textContent,
    problem: document.querySelector("#problem").hidden ? "" : document.querySelector("#problem-text").textContent,
    shown: [...document.querySelectorAll("#result-table tbody tr")].map((tr) => ({
      number: Number(tr.dataset.number) || Infinity,
      state: tr.className.replace("state-", ""),
      cells: [...tr.cells].map((c) => c.textContent),
    })),
  }));
  result.rows = [...result.shown].sort((a, b) => a.number - b.number);
  return result;
}

async function downloadZip(page, name) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-zip")]);
  assert.equal(download.suggestedFilename(), "restored.zip");
  const file = path.join(scratch, name);
  await download.saveAs(file);
  return file;
}

// The zip as unzip(1) reads it: every entry's name and DOS stamp; and
// every file's bytes through a test of its CRC and an extraction.
function readZip(zip) {
  execFileSync("unzip", ["-tq", zip]);
  const listing = execFileSync("unzip", ["-Z", "-T", zip], { encoding: "utf8" });
  const stamps = new Map();
  for (const line of listing.split("\n")) {
    const m = /\s(\d{8}\.\d{6})\s(.+)$/.exec(line);
    if (m && /^[-d]/.test(line)) stamps.set(m[2], m[1]);
  }
  const dir = fs.mkdtempSync(path.join(scratch, "unzip-"));
  execFileSync("unzip", ["-q", zip, "-d", dir]);
  return { stamps, dir };
}

// The zip as Python's zipfile reads it, a reader that shares nothing with
// the page's: each entry's name, DOS stamp (YYYYMMDD.HHMMSS) and method,
// its bytes read in full (zipfile checks each entry's CRC as it reads it,
// and refuses one that does not match) and written under dir, by a
// number, so that no stored name chooses where.
function readZipWithPython(zip) {
  const dir = fs.mkdtempSync(path.join(scratch, "pyzip-"));
  const script = `
import json, os, sys, zipfile
entries = []
with zipfile.ZipFile(sys.argv[1]) as z:
    for number, info in enumerate(z.infolist()):
        data = z.read(info)
        with open(os.path.join(sys.argv[2], str(number)), "wb") as out:
            out.write(data)
        entries.append({"name": info.filename, "file": str(number), "method": info.compress_type,
                        "stamp": "%04d%02d%02d.%02d%02d%02d" % info.date_time, "crc": info.CRC})
print(json.dumps(entries))
`;
  const entries = JSON.parse(execFileSync("python3", ["-c", script, zip, dir], { encoding: "utf8" }));
  return new Map(entries.map((e) => [e.name, { ...e, bytes: fs.readFileSync(path.join(dir, e.file)) }]));
}

// expected.tsv of a fixture folder: zip path, original, DOS stamp.
function expectedIn(folder) {
  return fs.readFileSync(path.join(folder, "expected.tsv"), "utf8").trim().split("\n")
    .map((line) => line.split("\t")).map(([zipPath, original, stamp]) => ({ zipPath, original, stamp }));
}

// Every file of the set in the zip, byte for byte and with its stamp, by
// Python's reading of it and by unzip's test of every CRC; nothing else
// in it but the run's record, the report (when others) and folders.
function checkZipWithPython(zip, originals, { others = [] } = {}) {
  execFileSync("unzip", ["-tq", zip]);
  const entries = readZipWithPython(zip);
  for (const e of expectedIn(originals)) {
    const entry = entries.get(e.zipPath);
    assert.ok(entry, `${e.zipPath} is in the zip`);
    assert.equal(entry.stamp, e.stamp, `${e.zipPath}: its DOS date and time`);
    const want = fs.readFileSync(path.join(originals, e.original));
    assert.equal(entry.bytes.length, want.length, `${e.zipPath}: its size`);
    assert.ok(entry.bytes.equals(want), `${e.zipPath}: byte for byte`);
  }
  const known = new Set([...expectedIn(originals).map((e) => e.zipPath), ...recordNames, ...others]);
  const unknown = [...entries.keys()].filter((name) => !known.has(name) && !name.endsWith("/"));
  assert.deepEqual(unknown, [], "nothing in the zip but the set's files");
  return entries;
}

function expected() {
  return fs.readFileSync(path.join(fixtures, "originals", "expected.tsv"), "utf8").trim().split("\n")
    .map((line) => line.split("\t")).map(([zipPath, original, stamp]) => ({ zipPath, original, stamp }));
}

function checkZip(zip, { only, without = [] } = {}) {
  const { stamps, dir } = readZip(zip);
  const wanted = expected().filter((e) => (!only || only.includes(e.zipPath)) && !without.includes(e.zipPath));
  for (const e of wanted) {
    assert.equal(stamps.get(e.zipPath), e.stamp, `${e.zipPath}: its DOS date and time`);
    const got = fs.readFileSync(path.join(dir, e.zipPath));
    const want = fs.readFileSync(path.join(fixtures, "originals", e.original));
    assert.ok(got.equals(want), `${e.zipPath}: byte for byte`);
  }
  for (const name of without) assert.ok(!stamps.has(name), `${name} must not be in the zip`);
  return { stamps, dir };
}

const sha256Of = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// The run's record that every zip holds beside the files: the program's
// report and the SHA-256 of each file in the zip.
const recordNames = ["quobrant-report.json", "manifest-sha256.txt"];

// A manifest's lines as RFC 8493 has them: "<digest> <path>", spaces or
// tabs between, the path's CR, LF and "%" percent-encoded; each path once.
function manifestOf(text) {
  assert.ok(text === "" || text.endsWith("\n"), "a manifest ends its last line");
  const lines = new Map();
  for (const line of text.split("\n").slice(0, -1)) {
    const m = /^([0-9a-f]{64})[ \t]+(.+)$/.exec(line);
    assert.ok(m, `a manifest line: ${JSON.stringify(line)}`);
    const name = m[2].replace(/%(0D|0A|25)/gi, (all, hex) => String.fromCharCode(parseInt(hex, 16)));
    assert.ok(!lines.has(name), `${name} is listed once`);
    lines.set(name, m[1]);
  }
  return lines;
}

// The zip's record, unzipped in dir, against the files' bytes hashed here:
// the manifest lists every file of the zip (zipped) with its SHA-256, and
// the report gives each the same, under the path it lies at; statuses:
// stored path -> the report's status for it. Returns the report.
function checkRecord(dir, zipped, statuses = {}) {
  const manifest = manifestOf(fs.readFileSync(path.join(dir, "manifest-sha256.txt"), "utf8"));
  assert.deepEqual([...manifest.keys()].sort(), [...zipped].sort(), "the manifest lists every file of the zip, and only them");
  for (const [name, digest] of manifest) assert.equal(digest, sha256Of(fs.readFileSync(path.join(dir, name))), `${name}: its SHA-256`);
  const report = JSON.parse(fs.readFileSync(path.join(dir, "quobrant-report.json"), "utf8"));
  assert.equal(report.tool.name, "quobrant");
  for (const name of zipped) {
    const entry = report.files.find((f) => f.host_path === name);
    assert.ok(entry, `${name} is in the report`);
    assert.equal(entry.sha256, manifest.get(name), `${name}: the report's SHA-256`);
  }
  for (const [stored, status] of Object.entries(statuses)) {
    assert.equal(report.files.find((f) => f.path === stored)?.status, status, `${stored}: its status in the report`);
  }
  return report;
}

// bag-info.txt's fields: "Label: value" lines, a line that begins with a
// space or tab going on with the line before; a label may come again.
function bagInfoOf(text) {
  const fields = new Map();
  let last = null;
  for (const line of text.split("\n").slice(0, -1)) {
    if (/^[ \t]/.test(line) && last) {
      const values = fields.get(last);
      values[values.length - 1] += line;
      continue;
    }
    const m = /^([^:\s][^:]*):[ \t]*(.*)$/.exec(line);
    assert.ok(m, `a bag-info line: ${JSON.stringify(line)}`);
    fields.set(m[1], [...(fields.get(m[1]) || []), m[2]]);
    last = m[1];
  }
  return fields;
}

// The bag's zip: one top folder holding a bag that is valid by RFC 8493's
// rules, checked here apart from the program's writer: bagit.txt's
// declaration, every payload file in the manifest and every line's file
// there with its digest, Payload-Oxum, and the tag manifest over every tag
// file. Returns the bag's folder, its report, its fields and the stamps.
function checkBag(zip) {
  const { stamps, dir } = readZip(zip);
  assert.deepEqual(fs.readdirSync(dir), ["restored-bag"], "one top folder");
  for (const name of stamps.keys()) assert.ok(name.startsWith("restored-bag/"), `${name} is in the bag's folder`);
  const bag = path.join(dir, "restored-bag");
  const read = (name) => fs.readFileSync(path.join(bag, name));
  assert.equal(read("bagit.txt").toString("utf8"), "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
  assert.ok(fs.statSync(path.join(bag, "data")).isDirectory(), "the payload folder");
  const walk = (rel) => fs.readdirSync(path.join(bag, rel), { withFileTypes: true }).flatMap((e) => {
    const name = rel ? `${rel}/${e.name}` : e.name;
    return e.isDirectory() ? walk(name) : [name];
  });
  const all = walk("");
  const payload = all.filter((name) => name.startsWith("data/"));
  const tags = all.filter((name) => !name.startsWith("data/"));
  const manifest = manifestOf(read("manifest-sha256.txt").toString("utf8"));
  assert.deepEqual([...manifest.keys()].sort(), payload.sort(), "the manifest lists every payload file, and only them");
  let octets = 0;
  for (const [name, digest] of manifest) {
    const bytes = read(name);
    octets += bytes.length;
    assert.equal(digest, sha256Of(bytes), `${name}: its SHA-256 in the manifest`);
  }
  const info = bagInfoOf(read("bag-info.txt").toString("utf8"));
  assert.deepEqual(info.get("Payload-Oxum"), [`${octets}.${payload.length}`]);
  assert.match(info.get("Bagging-Date")[0], /^\d{4}-\d{2}-\d{2}$/);
  const tagManifest = manifestOf(read("tagmanifest-sha256.txt").toString("utf8"));
  assert.deepEqual([...tagManifest.keys()].sort(), tags.filter((name) => !/^tagmanifest-/.test(name)).sort(),
                   "the tag manifest lists every tag file");
  for (const [name, digest] of tagManifest) assert.equal(digest, sha256Of(read(name)), `${name}: its SHA-256 in the tag manifest`);
  for (const name of [...manifest.keys(), ...tagManifest.keys()]) {
    assert.ok(!name.startsWith("/") && !name.split("/").includes(".."), `${name} stays inside the bag`);
  }
  return { bag, stamps, info, report: JSON.parse(read("quobrant-report.json")) };
}

async function downloadBag(page, name) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-bag")]);
  assert.equal(download.suggestedFilename(), "restored-bag.zip");
  const file = path.join(scratch, name);
  await download.saveAs(file);
  return file;
}

// The record names each disk as the person gave it: an image by its name
// as dropped, with its folder path within the dropped folder, with the
// format, size and SHA-256 of the file given; never by the worker's own
// path for it (/in/dN/...), in the zip's report nor in any of the bag's
// tag files. Two raw images and two TeleDisk images (dsktrans's, which the
// program reads itself) of one set, in a folder of two folders.
test("the zip's report and the bag name each image as it was given, never by the worker's path", async () => {
  const { page, context, errors } = await openPage();
  const top = fs.mkdtempSync(path.join(scratch, "given-"));
  const given = [["raw", "disk1.img", "images/disk1.img", "raw image"], ["raw", "disk2.img", "images/disk2.img", "raw image"],
                 ["tele", "disk3.td0", "formats/tele/disk3.td0", "TeleDisk"], ["tele", "disk4.td0", "formats/tele/disk4.td0", "TeleDisk"]];
  for (const [folder, name, from] of given) {
    fs.mkdirSync(path.join(top, folder), { recursive: true });
    fs.copyFileSync(path.join(fixtures, from), path.join(top, folder, name));
  }
  await page.setInputFiles("#pick-folder", top);
  await page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
  const names = given.map(([folder, name]) => `${path.basename(top)}/${folder}/${name}`);
  assert.deepEqual(await diskNames(page), names);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  const { dir } = checkZip(await downloadZip(page, "given.zip"));
  const report = checkRecord(dir, expected().map((e) => e.zipPath));
  const bagged = checkBag(await downloadBag(page, "given-bag.zip"));
  for (const r of [report, bagged.report]) {
    assert.deepEqual(r.disks.map((d) => [d.path, d.format, d.bytes, d.sha256]),
                     given.map(([, , from, format], i) => {
                       const bytes = fs.readFileSync(path.join(fixtures, from));
                       return [names[i], format, bytes.length, sha256Of(bytes)];
                     }));
    assert.ok(r.command_line.includes(`A=${names[0]}`), `the command line names the disks as given: ${r.command_line}`);
  }
  assert.deepEqual(bagged.info.get("Source-Image"), given.map(([, , from], i) => `${names[i]} sha256:${sha256Of(fs.readFileSync(path.join(fixtures, from)))}`));
  const recordFiles = [...recordNames.map((n) => path.join(dir, n)),
                       ...fs.readdirSync(bagged.bag).filter((n) => n !== "data").map((n) => path.join(bagged.bag, n))];
  for (const file of recordFiles) {
    assert.doesNotMatch(fs.readFileSync(file, "utf8"), /\/in\//, `${path.basename(file)} names no path of the worker's`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("a set of mtools images restores, and the zip holds every file byte for byte with its date", async () => {
  // The images are read into memory before the run (the default for a set
  // of this size).
  const { page, context, errors } = await openPage();
  // Given in a shuffled order: the page puts them in natural order.
  await giveImages(page, imagesOf(path.join(fixtures, "images")).reverse());
  assert.deepEqual(await diskNames(page), ["disk1.img", "disk2.img", "disk3.img", "disk4.img"]);
  const summary = await waitForCatalogue(page);
  assert.match(summary, /holds a set of 6 files, 141,875 bytes as stored; 4 disks given; the last file begins on disk 3/);
  // The listing: the program's rows, with each file's date and first disk
  // from the catalogue.
  // The files' rows (the list is a tree, a row for each folder too), in
  // the catalogue's order.
  const listed = await page.$$eval("#set-table tbody tr[data-number]", (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent))
    .sort((a, b) => Number(a[0]) - Number(b[0])));
  assert.deepEqual(listed.map((cells) => [cells[1], cells[3], cells[4]]), [
    ["C:\\PICS\\PHOTO.BIN", "1991-02-03 04:05:06", "1"],
    ["C:\\DATA\\NUMBERS.TXT", "1995-03-26 02:30:00", "2"],
    ["C:\\NOTE.TXT", "1980-01-01 00:00:00", "3"],
    ["C:\\DATA\\DEEP\\EMPTY", "2107-12-31 23:59:58", "3"],
    ["C:\\DOCS\\LETTER.TXT", "2001-10-28 02:30:00", "3"],
    ["C:\\TAIL.BIN", "1999-12-31 23:59:58", "3"],
  ]);
  const result = await restore(page);
  assert.equal(result.problem, "");
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  assert.ok(result.rows.every((r) => r.state === "restored"));
  assert.match(await page.textContent("#console"), /Restoring file 6 of 6: C:\\TAIL\.BIN \.\.\. Reading disk 3\.\.\./);
  const { stamps, dir } = checkZip(await downloadZip(page, "images.zip"));
  assert.equal(stamps.size, expected().length + recordNames.length, "nothing but the set's files and the run's record");
  // The record: the manifest and the report agree with the bytes, and the
  // report names each image, in the list's order, with its SHA-256.
  const report = checkRecord(dir, expected().map((e) => e.zipPath));
  assert.ok(report.files.every((f) => f.status === "restored"));
  // coreutils' sha256sum reads the manifest as its own.
  execFileSync("sha256sum", ["--check", "--strict", "--quiet", "manifest-sha256.txt"], { cwd: dir });
  const images = ["disk1.img", "disk2.img", "disk3.img", "disk4.img"].map((n) => path.join(fixtures, "images", n));
  assert.deepEqual(report.disks.map((d) => [path.basename(d.path), d.sha256]),
                   images.map((image) => [path.basename(image), sha256Of(fs.readFileSync(image))]));
  // The bag: valid, every file in its payload byte for byte with its date,
  // a Source-Image line for each image with its SHA-256.
  const bagged = checkBag(await downloadBag(page, "images-bag.zip"));
  for (const e of expected()) {
    assert.equal(bagged.stamps.get(`restored-bag/data/${e.zipPath}`), e.stamp, `${e.zipPath} in the bag: its date`);
    assert.ok(fs.readFileSync(path.join(bagged.bag, "data", e.zipPath)).equals(fs.readFileSync(path.join(fixtures, "originals", e.original))),
              `${e.zipPath} in the bag: byte for byte`);
  }
  assert.deepEqual(bagged.info.get("Source-Image").map((line) => line.replace(/^.*\//, "")),
                   images.map((image) => `${path.basename(image)} sha256:${sha256Of(fs.readFileSync(image))}`));
  assert.ok(bagged.report.files.every((f) => f.status === "restored"));
  // The SHA-256 of each file, shown on request, as hashed here.
  const digestCells = page.locator("#result-table tbody td.sha256");
  assert.ok(!(await digestCells.first().isVisible()), "the SHA-256 column waits to be asked for");
  await page.click("#show-sha256");
  assert.ok(await digestCells.first().isVisible());
  assert.equal(await page.getAttribute("#show-sha256", "aria-pressed"), "true");
  const shownDigests = await page.$$eval("#result-table tbody tr", (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.querySelector("td.sha256").textContent]));
  assert.deepEqual(new Map(shownDigests), new Map(expected().map((e) => [e.zipPath, sha256Of(fs.readFileSync(path.join(fixtures, "originals", e.original)))])));
  await page.click("#show-sha256");
  assert.ok(!(await digestCells.first().isVisible()));
  if (process.env.QUOBRANT_WEB_SCREENSHOT) {
    await page.setViewportSize({ width: 1000, height: 1400 });
    await page.screenshot({ path: process.env.QUOBRANT_WEB_SCREENSHOT, fullPage: true });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// The program's --only, as the native build's --help names it (the web
// edition is built from the same source).
function programKnowsOnly() {
  const program = process.env.QUOBRANT || (process.env.MKSET && path.join(path.dirname(process.env.MKSET), "quobrant"));
  if (!program || !fs.existsSync(program)) return false;
  return /^\s*--only\b/m.test(execFileSync(program, ["--help"], { encoding: "utf8" }));
}

// A checkbox for each file and each folder of the listing: the page gives
// the program the fewest --only patterns that say the choice (a folder
// wholly chosen as its tree, \DATA\), none when every file is chosen,
// and Restore waits for at least one.
test("a choice of files: folders and files chosen by their checkboxes, said to the program with --only", async () => {
  const { page, context, errors } = await openPage();
  await giveImages(page, imagesOf(path.join(fixtures, "images")));
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  // The list is a tree: each folder's row before its files and folders.
  const tree = await page.$$eval("#set-table tbody tr", (trs) => trs.map((tr) => tr.cells[1].textContent));
  assert.deepEqual(tree, ["\\PICS\\ (1 file)", "C:\\PICS\\PHOTO.BIN", "\\DATA\\ (2 files)", "C:\\DATA\\NUMBERS.TXT",
                          "\\DATA\\DEEP\\ (1 file)", "C:\\DATA\\DEEP\\EMPTY", "C:\\NOTE.TXT", "\\DOCS\\ (1 file)",
                          "C:\\DOCS\\LETTER.TXT", "C:\\TAIL.BIN"]);
  const box = (name) => page.getByRole("checkbox", { name });
  const folder = (p) => box(`Restore the folder ${p} and everything in it`);
  const file = (p) => box(`Restore ${p}`);
  // What the page would give the program, besides the drives.
  const onlyArgs = async () => {
    await page.waitForSelector("#restore:not([disabled])");
    return page.evaluate(() => new Promise((resolve) => {
      document.querySelector("#restore").click();
      const wait = () => (document.querySelector("#console").dataset.args ? resolve(JSON.parse(document.querySelector("#console").dataset.args))
        : setTimeout(wait, 10));
      wait();
    }));
  };
  assert.ok(await page.isEnabled("#restore"));
  await page.click("#choose-none");
  assert.ok(await page.isDisabled("#restore"), "no Restore with nothing chosen");
  assert.match(await page.textContent("#choice-summary"), /^No file is chosen/);
  await folder("\\DATA\\").check();
  assert.ok(await file("C:\\DATA\\DEEP\\EMPTY").isChecked(), "a folder's checkbox chooses its whole tree");
  await file("C:\\NOTE.TXT").check();
  assert.ok(await page.isEnabled("#restore"));
  assert.match(await page.textContent("#choice-summary"), /^3 of the set's 6 files are chosen: \\DATA\\ \(the folder and everything in it\), \\NOTE\.TXT\.$/);
  // A folder partly chosen: its checkbox mixed, its chosen files one by one.
  await file("C:\\DATA\\DEEP\\EMPTY").uncheck();
  assert.ok(await folder("\\DATA\\").evaluate((b) => b.indeterminate && !b.checked));
  assert.ok(!(await folder("\\DATA\\DEEP\\").isChecked()));
  const cases = [
    [async () => {}, ["--bag", "--only", "\\DATA\\NUMBERS.TXT", "--only", "\\NOTE.TXT", "C:"]],
    [() => folder("\\DATA\\").check(), ["--bag", "--only", "\\DATA\\", "--only", "\\NOTE.TXT", "C:"]],
    [() => page.click("#choose-all"), ["--bag", "C:"]],
  ];
  for (const [choose, args] of cases) {
    await choose();
    assert.deepEqual(await onlyArgs(), args);
    await page.waitForSelector("#result:not([hidden])", { timeout: 120000 });
    await page.evaluate(() => { delete document.querySelector("#console").dataset.args; });
  }
  // The folder \DATA\ and the file \NOTE.TXT, restored.
  await page.click("#choose-none");
  await folder("\\DATA\\").check();
  await file("C:\\NOTE.TXT").check();
  const result = await restore(page);
  assert.deepEqual(JSON.parse(await page.getAttribute("#console", "data-args")), ["--bag", "--only", "\\DATA\\", "--only", "\\NOTE.TXT", "C:"]);
  if (programKnowsOnly()) {
    assert.equal(result.summary, "3 of the 3 chosen files restored, 3 not chosen.");
    assert.deepEqual(result.rows.map((r) => [r.cells[0], r.state]), [
      ["PICS/PHOTO.BIN", "unchosen"], ["DATA/NUMBERS.TXT", "restored"], ["NOTE.TXT", "restored"],
      ["DATA/DEEP/EMPTY", "restored"], ["DOCS/LETTER.TXT", "unchosen"], ["TAIL.BIN", "unchosen"]]);
    assert.equal(result.problem, "");
    const { stamps, dir } = checkZip(await downloadZip(page, "chosen.zip"), { only: ["DATA/NUMBERS.TXT", "NOTE.TXT", "DATA/DEEP/EMPTY"],
                                                                               without: ["PICS/PHOTO.BIN", "DOCS/LETTER.TXT", "TAIL.BIN"] });
    assert.equal([...stamps.keys()].filter((n) => !n.endsWith("/") && !recordNames.includes(n)).length, 3, "nothing but the chosen files");
    // The record says which were not chosen; the bag holds the chosen ones.
    checkRecord(dir, ["DATA/NUMBERS.TXT", "NOTE.TXT", "DATA/DEEP/EMPTY"], {
      "C:\\PICS\\PHOTO.BIN": "not chosen", "C:\\DATA\\NUMBERS.TXT": "restored", "C:\\TAIL.BIN": "not chosen" });
    const bagged = checkBag(await downloadBag(page, "chosen-bag.zip"));
    assert.deepEqual([...bagged.stamps.keys()].filter((n) => n.startsWith("restored-bag/data/") && !n.endsWith("/")).sort(),
                     ["restored-bag/data/DATA/DEEP/EMPTY", "restored-bag/data/DATA/NUMBERS.TXT", "restored-bag/data/NOTE.TXT"]);
  } else {
    // This build's program has no --only yet: it refuses the run at start,
    // and the page says so rather than restore what was not chosen.
    console.log("# this build's program has no --only: the restore of the choice is refused, as the page shows");
    assert.match(result.problem, /^The restore did not start: --only/);
    assert.ok(result.rows.every((r) => r.state !== "restored"));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// Stored names that the program's patterns cannot say as they are: "?"
// in a name is its wildcard, letters in either case are one, and a name's
// character beyond ASCII is one byte of code page 437, given as "?". The
// words beside Restore name the files that the program would choose
// otherwise than the checkboxes.
test("a choice that the program's patterns would widen is said beside Restore", async () => {
  const { page, context, errors } = await openPage();
  await giveImages(page, [path.join(fixtures, "names", "disk1.img")]);
  assert.match(await waitForCatalogue(page), /holds a set of 5 files/);
  const chooseOnly = async (name) => {
    await page.click("#choose-none");
    await page.getByRole("checkbox", { name: `Restore ${name}`, exact: true }).check();
    return page.textContent("#choice-summary");
  };
  for (const [name, words] of [
    ["C:\\X\\Q?.TXT", /^1 of the set's 5 files are chosen: \\X\\Q\?\.TXT\. .*it would restore C:\\X\\QZ\.TXT too\.$/],
    ["C:\\X\\A.TXT", /^1 of the set's 5 files are chosen: \\X\\A\.TXT\. .*it would restore C:\\X\\a\.txt too\.$/],
    ["C:\\BRIEF\u00c4.TXT", /^1 of the set's 5 files are chosen: \\BRIEF\?\.TXT\.$/],
    ["C:\\X\\QZ.TXT", /^1 of the set's 5 files are chosen: \\X\\QZ\.TXT\.$/],
  ]) {
    assert.match(await chooseOnly(name), words, name);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("disk folders picked as one folder restore, read as the program needs them, and one file downloads on its own", async () => {
  // Nothing read into memory first: the files are read through WORKERFS.
  const { page, context } = await openPage(base + "?preload=0");
  await page.setInputFiles("#pick-folder", path.join(fixtures, "set"));
  assert.deepEqual(await diskNames(page), ["set/disk1", "set/disk2", "set/disk3", "set/disk4"]);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "folders.zip"));
  const row = page.locator("#result-table tbody tr", { hasText: "DOCS/LETTER.TXT" });
  const [download] = await Promise.all([page.waitForEvent("download"), row.getByRole("button", { name: "Download: DOCS/LETTER.TXT" }).click()]);
  assert.equal(download.suggestedFilename(), "LETTER.TXT");
  const one = path.join(scratch, "LETTER.TXT");
  await download.saveAs(one);
  assert.ok(fs.readFileSync(one).equals(fs.readFileSync(path.join(fixtures, "originals", "letter.txt"))));
  await context.close();
});

test("a list out of order is put in the set's order, can be moved by hand, and restores in any order", async () => {
  const { page, context } = await openPage();
  await giveImages(page, imagesOf(path.join(fixtures, "order")));
  // The page puts the images in the set's order; a person can still move
  // them, and a list without its catalogue first cannot be restored.
  await sortedBySet(page, ["one.img", "two.img", "three.img", "four.img"]);
  await page.getByRole("button", { name: "Move up: four.img" }).focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press("Enter");
  assert.deepEqual(await diskNames(page), ["four.img", "one.img", "two.img", "three.img"]);
  assert.match(await waitForCatalogue(page), /"four\.img" holds no catalogue .* not disk 1 of a set/);
  assert.ok(await page.isDisabled("#restore"), "no Restore without a catalogue");
  // By keyboard: the move buttons keep the focus on the disk that moves.
  await page.getByRole("button", { name: "Move down: four.img" }).focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Move up: three.img" }).click();
  assert.deepEqual(await diskNames(page), ["one.img", "three.img", "two.img", "four.img"]);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  // The program puts in the disk that holds the one it asks for, in
  // whatever order the list gives them.
  const result = await restore(page);
  assert.equal(result.problem, "");
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "order.zip"));
  await context.close();
});

// The page readies a run for the list before the click; a run readied for
// the list as it was must never be the one that restores it as it is. The
// click comes once the new list is readied, or in the same moment as the
// move, before the worker has heard of the new list.
for (const [when, waitForReadied] of [["readied again", true], ["at once", false]]) {
  test(`a list changed after its run was readied restores as it is now (the click ${when})`, async () => {
    const { page, context } = await openPage();
    await giveImages(page, imagesOf(path.join(fixtures, "order")));
    await sortedBySet(page, ["one.img", "two.img", "three.img", "four.img"]);
    await page.getByRole("button", { name: "Move up: three.img" }).click();
    assert.deepEqual(await diskNames(page), ["one.img", "three.img", "two.img", "four.img"]);
    assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
    await page.waitForSelector("#restore[data-ready]");
    const moveAndRestore = () => page.evaluate(() => {
      document.querySelector('button[aria-label="Move down: three.img"]').click();
      document.querySelector("#restore").click();
    });
    let result;
    if (waitForReadied) {
      await page.getByRole("button", { name: "Move down: three.img" }).click();
      await page.waitForSelector("#restore[data-ready]");
      result = await restore(page);
    } else {
      result = await restore(page, moveAndRestore);
    }
    assert.deepEqual(await diskNames(page), ["one.img", "two.img", "three.img", "four.img"]);
    assert.equal(result.problem, "");
    assert.match(result.summary, /^6 of 6 files restored\.$/);
    checkZip(await downloadZip(page, `readied-${waitForReadied}.zip`));
    await context.close();
  });
}

test("a missing disk is named, and adding its image goes on to the whole set", async () => {
  const { page, context } = await openPage();
  const images = imagesOf(path.join(fixtures, "images"));
  await giveImages(page, images.filter((f) => !f.endsWith("disk3.img")));
  await waitForCatalogue(page);
  const result = await restore(page);
  assert.match(result.problem, /Disk 3 of the set is missing: the program asked for disk 3, and "disk4\.img" is not disk 3/);
  // The files that came back before the missing disk are whole; the one
  // that needed it is not passed off as whole.
  assert.deepEqual(result.rows.map((r) => r.state.replace("damaged", "failed")),
                   ["restored", "failed", "missed", "missed", "missed", "missed"]);
  assert.match(result.summary, /^1 of 6 files restored/);
  checkZip(await downloadZip(page, "partial.zip"), { only: ["PICS/PHOTO.BIN"], without: ["DATA/NUMBERS.TXT"] });
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: /Add disk 3's image/ }).click()]);
  await chooser.setFiles(images.filter((f) => f.endsWith("disk3.img")));
  await page.waitForFunction(() => document.querySelector("#result-summary").textContent.startsWith("6 of 6"), null, { timeout: 120000 });
  assert.deepEqual(await diskNames(page), ["disk1.img", "disk2.img", "disk3.img", "disk4.img"]);
  checkZip(await downloadZip(page, "added.zip"));
  await context.close();
});

test("a damaged image: the file on it is marked, never zipped as whole; with keep-going the rest come back", async () => {
  const { page, context } = await openPage();
  await giveImages(page, imagesOf(path.join(fixtures, "damaged")));
  await waitForCatalogue(page);
  let result = await restore(page);
  assert.match(await page.textContent("#console"), /Error reading file/);
  const states = result.rows.map((r) => r.state);
  assert.deepEqual(states.slice(0, 4), ["restored", "restored", "restored", "restored"]);
  assert.ok(["damaged", "failed"].includes(states[4]), `the letter is ${states[4]}`);
  assert.equal(result.rows[4].cells[0], "DOCS/LETTER.TXT");
  checkZip(await downloadZip(page, "damaged.zip"), { without: ["DOCS/LETTER.TXT", "TAIL.BIN"],
    only: ["PICS/PHOTO.BIN", "DATA/NUMBERS.TXT", "NOTE.TXT", "DATA/DEEP/EMPTY"] });
  const keepGoing = page.locator("#opt-keep-going");
  if (await keepGoing.isEnabled()) {
    await keepGoing.check();
    result = await restore(page);
    assert.match(result.summary, /^5 of 6 files restored, 1 failed\.$/);
    assert.match(result.rows[4].cells[3], /^Failed: volume A:\\FILE0005\.3 could not be read/);
    assert.equal(result.rows[5].state, "restored");
    const { stamps } = checkZip(await downloadZip(page, "keep-going.zip"), { without: ["DOCS/LETTER.TXT"] });
    assert.ok(stamps.has("QUOBRANT-REPORT.TXT"), "a zip of a restore that lost a file says so inside");
    // --salvage keeps what could be read of the letter, marked as damaged
    // on the page and in the zip's report.
    await page.locator("#opt-salvage").check();
    result = await restore(page);
    assert.equal(result.rows[4].state, "damaged");
    assert.match(result.rows[4].cells[3], /^Damaged or incomplete: damaged: .*bytes kept/);
    // The table puts the damaged file first.
    assert.deepEqual(result.shown.map((r) => r.cells[0]), ["DOCS/LETTER.TXT", "PICS/PHOTO.BIN", "DATA/NUMBERS.TXT", "NOTE.TXT",
                                                           "DATA/DEEP/EMPTY", "TAIL.BIN"]);
    const salvaged = readZip(await downloadZip(page, "salvage.zip"));
    assert.ok(salvaged.stamps.has("DOCS/LETTER.TXT"));
    assert.match(fs.readFileSync(path.join(salvaged.dir, "QUOBRANT-REPORT.TXT"), "utf8"),
                 /Damaged or incomplete\s+DOCS\/LETTER\.TXT/);
    // The program's report marks the salvaged letter, with its reason, and
    // its SHA-256 is that of what the zip holds; the bag keeps it in its
    // payload, marked so too.
    const report = checkRecord(salvaged.dir, expected().map((e) => e.zipPath), { "C:\\DOCS\\LETTER.TXT": "damaged", "C:\\TAIL.BIN": "restored" });
    assert.match(report.files.find((f) => f.path === "C:\\DOCS\\LETTER.TXT").reason, /\S/);
    const bagged = checkBag(await downloadBag(page, "salvage-bag.zip"));
    assert.ok(fs.existsSync(path.join(bagged.bag, "data", "DOCS", "LETTER.TXT")));
    assert.equal(bagged.report.files.find((f) => f.path === "C:\\DOCS\\LETTER.TXT").status, "damaged");
  } else {
    console.log("# this build has no --keep-going: the keep-going half of the damaged-image case is not run");
  }
  await context.close();
});

// The other formats that the command line reads through libdsk, each
// written by dsktrans from the same raw images: named on the list, and the
// set restored from them byte for byte with its dates.
test("sets in libdsk's other formats restore as from raw images",
     { skip: !withLibdsk && "this web edition was built without libdsk" }, async () => {
  const { page, context, errors } = await openPage();
  for (const [type, extension, name] of [["tele", "td0", "TeleDisk"], ["copyqm", "cqm", "CopyQM"], ["ldbs", "ldbs", "LDBS"],
                                          ["qrst", "qrs", "QRST"], ["dsk", "dsk", "DSK"], ["edsk", "dsk", "EDSK"],
                                          ["cfi", "cfi", "CFI"]]) {
    if (type !== "tele") await page.click("#clear-disks");
    const images = [1, 2, 3, 4].map((n) => path.join(fixtures, "formats", type, `disk${n}.${extension}`));
    await page.setInputFiles("#pick-files", images);
    await page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
    assert.match(await page.textContent("#disk-list"), new RegExp(`disk1\\.${extension} \\(${name} image, 1,474,560 bytes of sectors\\)`),
                 `the list names the ${name} format`);
    assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
    const result = await restore(page);
    assert.match(result.summary, /^6 of 6 files restored\.$/, `the ${name} set restores`);
    checkZip(await downloadZip(page, `${type}.zip`));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("ImageDisk images written by dsktrans restore through quobrant's own reader; a cut one keeps what it holds, and the file on an unreadable sector is marked",
     { skip: !withLibdsk && "this web edition was built without libdsk" }, async () => {
  const { page, context, errors } = await openPage();
  const folder = path.join(fixtures, "imd");
  const sound = ["disk1.imd", "disk2.imd", "disk3.imd", "disk4.imd"].map((n) => path.join(folder, n));
  const decoded = () => page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
  await page.setInputFiles("#pick-files", sound);
  await decoded();
  assert.match(await page.textContent("#disk-list"), /disk1\.imd \(ImageDisk image, 1,474,560 bytes of sectors\)/);
  assert.doesNotMatch(await page.textContent("#disk-list"), /could not be read/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  let result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "imd.zip"));

  // Cut after its first 20,000 bytes: what the file still holds of disk 2
  // is there, every sector after the cut cannot be read, as on the command
  // line; the file that goes on into them is the one that fails.
  await page.click("#clear-disks");
  await page.setInputFiles("#pick-files", [sound[0], path.join(folder, "disk2-cut.imd"), sound[2], sound[3]]);
  await decoded();
  assert.match(await page.textContent("#disk-list"),
               /disk2-cut\.imd \(ImageDisk image, 1,474,560 bytes of sectors; [\d,]+ of its 2,880 sectors \(pieces of 512 bytes\) could not be read/);
  result = await restore(page);
  assert.match(result.problem, /^Not every file came back\. The program said: Error reading file: A:\\FILE0001\.2/);
  assert.match(result.problem, /"disk2-cut\.imd" \(disk 2 in the list\) has \d+ sectors that could not be read when it was imaged\.$/);
  assert.equal(result.rows[0].state.replace("damaged", "failed"), "failed");

  // Disk 2's one unreadable sector lies in DATA/NUMBERS.TXT (file 2 of 6,
  // its first volume FILE0002.2): the page keeps the disk, says so on its
  // line, and the program meets a data error there through the rescue map.
  await page.click("#clear-disks");
  await page.setInputFiles("#pick-files", [sound[0], path.join(folder, "disk2-unreadable.imd"), sound[2], sound[3]]);
  await decoded();
  assert.match(await page.textContent("#disk-list"), new RegExp("disk2-unreadable\\.imd \\(ImageDisk image, 1,474,560 bytes of sectors; " +
    "1 of its 2,880 sectors \\(pieces of 512 bytes\\) could not be read when the disk was imaged: a file stored on it cannot come back whole\\)"));
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  result = await restore(page);
  assert.match(await page.textContent("#console"), /Error reading file: A:\\FILE0002\.2/);
  assert.deepEqual(result.rows.map((r) => r.state.replace("damaged", "failed")),
                   ["restored", "failed", "missed", "missed", "missed", "missed"]);
  assert.equal(result.rows[1].cells[0], "DATA/NUMBERS.TXT");
  assert.match(result.rows[1].cells[3], /Error reading file: A:\\FILE0002\.2/);
  assert.match(result.problem, /^Not every file came back\. The program said: Error reading file: A:\\FILE0002\.2/);
  assert.match(result.problem, /"disk2-unreadable\.imd" \(disk 2 in the list\) has 1 sector that could not be read when it was imaged\.$/);
  checkZip(await downloadZip(page, "imd-unreadable.zip"), { only: ["PICS/PHOTO.BIN"], without: ["DATA/NUMBERS.TXT"] });
  const keepGoing = page.locator("#opt-keep-going");
  if (await keepGoing.isEnabled()) {
    await keepGoing.check();
    result = await restore(page);
    assert.match(result.summary, /^5 of 6 files restored, 1 failed\.$/);
    assert.equal(result.rows[1].state, "failed");
    assert.match(result.rows[1].cells[3], /^Failed: volume A:\\FILE0002\.2 could not be read$/);
    assert.ok(result.rows.every((r, i) => i === 1 || r.state === "restored"));
    const { stamps } = checkZip(await downloadZip(page, "imd-keep-going.zip"), { without: ["DATA/NUMBERS.TXT"] });
    assert.ok(stamps.has("QUOBRANT-REPORT.TXT"), "a zip of a restore that lost a file says so inside");
    // --salvage keeps what was read of the file before the bad sector:
    // the original's first bytes, as many as the program says, with its
    // date; marked damaged on the page and in the zip's report.
    await page.locator("#opt-salvage").check();
    result = await restore(page);
    assert.equal(result.rows[1].state, "damaged");
    const kept = /^Damaged or incomplete: damaged: volume A:\\FILE0002\.2 could not be read; the first (\d+) bytes kept$/
      .exec(result.rows[1].cells[3]);
    assert.ok(kept, `the note: ${result.rows[1].cells[3]}`);
    const salvaged = checkZip(await downloadZip(page, "imd-salvage.zip"),
                              { only: expected().map((e) => e.zipPath).filter((p) => p !== "DATA/NUMBERS.TXT") });
    const numbers = expected().find((e) => e.zipPath === "DATA/NUMBERS.TXT");
    assert.equal(salvaged.stamps.get("DATA/NUMBERS.TXT"), numbers.stamp);
    const got = fs.readFileSync(path.join(salvaged.dir, "DATA/NUMBERS.TXT"));
    const whole = fs.readFileSync(path.join(fixtures, "originals", numbers.original));
    assert.equal(got.length, Number(kept[1]));
    assert.ok(got.length < whole.length && got.equals(whole.subarray(0, got.length)), "what was kept is the file's beginning");
    assert.match(fs.readFileSync(path.join(salvaged.dir, "QUOBRANT-REPORT.TXT"), "utf8"),
                 /Damaged or incomplete\s+DATA\/NUMBERS\.TXT/);
    // The program's report: the file damaged, as many bytes hashed as were
    // kept, and the image's sector that its format records as read with an
    // error among the image's unreadable sectors.
    const report = checkRecord(salvaged.dir, expected().map((e) => e.zipPath), { "C:\\DATA\\NUMBERS.TXT": "damaged" });
    assert.equal(report.files.find((f) => f.path === "C:\\DATA\\NUMBERS.TXT").bytes_written, Number(kept[1]));
    assert.deepEqual(report.disks.map((d) => [d.format, d.unreadable_sectors.length > 0]),
                     [["ImageDisk", false], ["ImageDisk", true], ["ImageDisk", false], ["ImageDisk", false]]);
  } else {
    console.log("# this build has no --keep-going: the keep-going half of the unreadable-sector case is not run");
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// Files of every small size and of any bytes: a file written in one piece
// (up to 64,000 bytes, as the program copies) whose bytes reach 80h came
// out of the zip empty while the page called it restored. The set of
// binaries restores from raw images and from ImageDisk ones (quobrant's
// own reader in the archive worker), and every entry is read by Python's
// zipfile, its CRC checked; one file is also downloaded on its own, and in
// a zip of its own that carries its date.
test("binaries of every small size and of any bytes come back whole in the zip, from raw and from archive images", async () => {
  const originals = path.join(fixtures, "binaries", "originals");
  const count = expectedIn(originals).length;
  for (const [kind, folder, extension] of [["raw", "images", "img"], ["ImageDisk", "imd", "imd"]]) {
    if (kind !== "raw" && !withLibdsk) {
      console.log("# this web edition was built without libdsk: the archive half of the binaries case is not run");
      continue;
    }
    const { page, context, errors } = await openPage();
    const images = fs.readdirSync(path.join(fixtures, "binaries", folder)).filter((n) => n.endsWith(`.${extension}`))
      .map((n) => path.join(fixtures, "binaries", folder, n));
    await giveImages(page, images);
    await page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
    assert.match(await waitForCatalogue(page), new RegExp(`holds a set of ${count} files`), kind);
    const result = await restore(page);
    assert.equal(result.problem, "", kind);
    assert.equal(result.summary, `${count} of ${count} files restored.`, kind);
    checkZipWithPython(await downloadZip(page, `binaries-${kind}.zip`), originals);
    if (kind === "raw") {
      // One file on its own: bytes 80h-FFh, 64,000 of them, one write.
      const name = "BIN/H64000.BIN";
      const row = page.locator("#result-table tbody tr", { hasText: name });
      const want = fs.readFileSync(path.join(originals, "high-64000.bin"));
      const [plain] = await Promise.all([page.waitForEvent("download"), row.getByRole("button", { name: `Download: ${name}` }).click()]);
      assert.equal(plain.suggestedFilename(), "H64000.BIN");
      assert.ok(fs.readFileSync(await plain.path()).equals(want), "the file downloaded on its own is whole");
      const [zipped] = await Promise.all([page.waitForEvent("download"), row.getByRole("button", { name: `Zip with its date: ${name}` }).click()]);
      assert.equal(zipped.suggestedFilename(), "H64000.BIN.zip");
      const one = path.join(scratch, "H64000.BIN.zip");
      await zipped.saveAs(one);
      execFileSync("unzip", ["-tq", one]);
      const entries = readZipWithPython(one);
      assert.deepEqual([...entries.keys()], ["H64000.BIN"]);
      assert.equal(entries.get("H64000.BIN").stamp, expectedIn(originals).find((e) => e.zipPath === name).stamp);
      assert.ok(entries.get("H64000.BIN").bytes.equals(want));
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// The program stops at the third file (its folder would be the file
// A.TXT): B.TXT was finished before, and is kept, as on the command line.
test("a file finished before the run stopped is restored and zipped; the one that could not be made is the failed one", async () => {
  const { page, context, errors } = await openPage();
  await giveImages(page, [path.join(fixtures, "stops", "disk1.img")]);
  assert.match(await waitForCatalogue(page), /holds a set of 4 files/);
  const stampOf = { "A.TXT": "19900102.030406", "B.TXT": "19910203.040508", "D.TXT": "19930405.060712" };
  const check = (zip, names) => {
    const entries = readZipWithPython(zip);
    for (const name of names) {
      assert.ok(entries.has(name), `${name} is in the zip`);
      assert.equal(entries.get(name).stamp, stampOf[name], `${name}: its date`);
      assert.ok(entries.get(name).bytes.equals(fs.readFileSync(path.join(fixtures, "stops", name.toLowerCase()))), `${name}: byte for byte`);
    }
    assert.ok(!entries.has("A.TXT/C.TXT"));
  };
  let result = await restore(page);
  assert.deepEqual(result.rows.map((r) => [r.cells[0], r.state]),
                   [["A.TXT", "restored"], ["B.TXT", "restored"], ["A.TXT/C.TXT", "failed"], ["D.TXT", "missed"]]);
  assert.match(result.rows[2].cells[3], /^Failed: Unable to create directory: C:\\A\.TXT\\$/);
  assert.equal(result.summary, "2 of 4 files restored, 1 failed, 1 not restored.");
  check(await downloadZip(page, "stops.zip"), ["A.TXT", "B.TXT"]);
  const keepGoing = page.locator("#opt-keep-going");
  if (await keepGoing.isEnabled()) {
    await keepGoing.check();
    result = await restore(page);
    assert.deepEqual(result.rows.map((r) => [r.cells[0], r.state]),
                     [["A.TXT", "restored"], ["B.TXT", "restored"], ["A.TXT/C.TXT", "failed"], ["D.TXT", "restored"]]);
    assert.match(result.rows[2].cells[3], /^Failed: directory C:\\A\.TXT\\ could not be created$/);
    assert.equal(result.summary, "3 of 4 files restored, 1 failed.");
    check(await downloadZip(page, "stops-keep-going.zip"), ["A.TXT", "B.TXT", "D.TXT"]);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// Stored names that climb with ".." (and ".", doubled separators): the
// program puts each inside the destination, as DOS resolves the name; the
// page gives each file one row, under the name it was restored as, and
// counts the files the set has.
test("stored names with .. give one row a file, and every entry of the zip stays inside it", async () => {
  const { page, context, errors } = await openPage();
  await giveImages(page, [path.join(fixtures, "hostile", "disk1.img")]);
  const names = fs.readFileSync(path.join(fixtures, "hostile", "names.tsv"), "utf8").trim().split("\n").map((l) => l.split("\t"));
  assert.match(await waitForCatalogue(page), new RegExp(`holds a set of ${names.length} files`));
  for (const layout of ["tree", "flat"]) {
    await page.check(`input[name="layout"][value="${layout}"]`);
    const result = await restore(page);
    const restoredAs = names.map(([, restored]) => (layout === "flat" ? `RESTORED/${restored.split("/").pop()}` : restored));
    assert.equal(result.summary, `${names.length} of ${names.length} files restored.`, layout);
    assert.deepEqual(result.rows.map((r) => [r.cells[0], r.state]), restoredAs.map((n) => [n, "restored"]), layout);
    const entries = readZipWithPython(await downloadZip(page, `hostile-${layout}.zip`));
    for (const [i, [, , original]] of names.entries()) {
      const entry = entries.get(restoredAs[i]);
      assert.ok(entry, `${restoredAs[i]} is in the zip`);
      assert.ok(entry.bytes.equals(fs.readFileSync(path.join(fixtures, "hostile", original))), `${restoredAs[i]}: byte for byte`);
    }
    for (const name of entries.keys()) {
      assert.ok(!name.startsWith("/") && !name.split("/").includes(".."), `${name} stays inside the zip's folder`);
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// A catalogue that lists 3 GB: the program's space check says what the set
// needs in full (a count of 32 bits said -1073741819), and no file is
// called skipped.
test("a set of 3 GB is refused by the space check with its whole size", async () => {
  const { page, context, errors } = await openPage();
  await giveImages(page, [path.join(fixtures, "huge", "disk1.img")]);
  assert.match(await waitForCatalogue(page), /holds a set of 2 files, 3,221,225,477 bytes as stored/);
  const result = await restore(page);
  const lines = await page.textContent("#console");
  assert.match(lines, /^This dataset requires 3221225477 bytes of disk space\.$/m);
  assert.match(lines, /^    Drive C: only has +\d+ bytes available\.$/m);
  assert.doesNotMatch(lines, /-\d/);
  assert.match(result.problem, /This dataset requires 3221225477 bytes of disk space\./);
  assert.deepEqual(result.rows.map((r) => [r.cells[0], r.state, r.cells[3]]), [
    ["A.BIN", "missed", "Not restored: the set needs more room than the destination has"],
    ["B.BIN", "missed", "Not restored: the set needs more room than the destination has"],
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

// Files given with a rescue map: the page is done with them when its note
// about the disks has been written again (reading a map takes a moment).
async function giveFiles(page, files) {
  await page.evaluate(() => { document.querySelector("#disks-note").textContent = ""; });
  await page.setInputFiles("#pick-files", files);
  await page.waitForFunction(() => document.querySelector("#disks-note").textContent !== "");
}

// A folder of the fixtures' files under the names a case gives them:
// {name: a path under the fixtures, or {text} for a file of that text}.
function folderOf(label, names) {
  const dir = fs.mkdtempSync(path.join(scratch, `${label}-`));
  return Object.entries(names).map(([name, from]) => {
    const to = path.join(dir, name);
    if (typeof from === "string") fs.copyFileSync(path.join(fixtures, from), to);
    else fs.writeFileSync(to, from.text);
    return to;
  });
}

const mappedImages = { "disk1.img": "mapped/disk1.img", "disk2.img": "mapped/disk2.img",
                       "disk3.img": "mapped/disk3.img", "disk4.img": "mapped/disk4.img" };
const mappedLine = (map) => new RegExp(`disk2\\.img \\(image, 1,474,560 bytes; a rescue map came with it \\(${map.replace(/\./g, "\\.")}\\): ` +
  "it marks 512 bytes as not rescued, which the program reads as data errors: a file stored there cannot come back whole\\)");

test("a raw image with its GNU ddrescue map: the map goes with the image, and the file on the area it marks is the one not restored", async () => {
  const { page, context, errors } = await openPage();
  // The map written by ddrescuelog, under each name ddrescue has used, and
  // beside it a .log that is no map, which stays left out.
  const names = ["disk2.map", "disk2.img.map", "disk2.log"];
  const keepGoing = page.locator("#opt-keep-going");
  for (const [i, mapName] of names.entries()) {
    if (i > 0) await page.click("#clear-disks");
    await giveFiles(page, folderOf("mapped", { ...mappedImages, [mapName]: "mapped/disk2.map",
                                                  "notes.log": { text: "restore of the old office floppies\nall four disks read\n" } }));
    assert.deepEqual(await diskNames(page), ["disk1.img", "disk2.img", "disk3.img", "disk4.img"], `${mapName} is no disk`);
    assert.match(await page.textContent("#disk-list"), mappedLine(mapName));
    const note = await page.textContent("#disks-note");
    assert.match(note, new RegExp(`Rescue map kept with its image: ${mapName.replace(/\./g, "\\.")} with disk2\\.img\\.`));
    assert.match(note, /Left out, as no disk image: notes\.log\./);
    assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
    let result;
    if (i === 0) {
      // Without keep-going the run stops at the file on the bad area, the
      // one before it zipped whole.
      result = await restore(page);
      assert.match(await page.textContent("#console"), /Error reading file: A:\\FILE0002\.2/);
      assert.deepEqual(result.rows.map((r) => r.state.replace("damaged", "failed")),
                       ["restored", "failed", "missed", "missed", "missed", "missed"]);
      assert.match(result.problem, /"disk2\.img" \(disk 2 in the list\) came with a rescue map that marks 512 bytes as not rescued\.$/);
      checkZip(await downloadZip(page, "mapped.zip"), { only: ["PICS/PHOTO.BIN"], without: ["DATA/NUMBERS.TXT"] });
    }
    if (!(await keepGoing.isEnabled())) {
      console.log("# this build has no --keep-going: the keep-going half of the rescue-map case is not run");
      continue;
    }
    await keepGoing.check();
    result = await restore(page);
    assert.match(result.summary, /^5 of 6 files restored, 1 failed\.$/, mapName);
    assert.equal(result.rows[1].cells[0], "DATA/NUMBERS.TXT");
    assert.match(result.rows[1].cells[3], /^Failed: volume A:\\FILE0002\.2 could not be read$/);
    assert.ok(result.rows.every((r, i) => i === 1 || r.state === "restored"));
    const { stamps } = checkZip(await downloadZip(page, `mapped-keep-going-${i}.zip`), { without: ["DATA/NUMBERS.TXT"] });
    assert.ok(stamps.has("QUOBRANT-REPORT.TXT"), "a zip of a restore that lost a file says so inside");
  }

  // A map whose image was not given is named as a problem, and is no disk.
  await page.click("#clear-disks");
  await giveFiles(page, folderOf("orphan", { "disk1.img": "mapped/disk1.img", "disk2.map": "mapped/disk2.map" }));
  assert.deepEqual(await diskNames(page), ["disk1.img"]);
  assert.match(await page.textContent("#problem-text"),
               /^"disk2\.map" is a GNU ddrescue map, but its image is not among the files given \(it would be "disk2" or "disk2\.img", beside the map\)/);

  // The page reads a map as the program does: bytes that no block covers
  // are not rescued, and a map the program would refuse makes the disk one
  // that cannot be used, with the program's reason.
  for (const [map, line] of [
    ["# blocks that end at 1 MiB\n0x00000000 + 1\n0x00000000 0x00100000 +\n",
     /disk2\.img \(image, 1,474,560 bytes; a rescue map came with it \(disk2\.map\): it marks 425,984 bytes as not rescued/],
    ["0x00000000 + 1\n0x00000000 0x00168000 + # annotated\n",
     /disk2\.img \(image, 1,474,560 bytes; a rescue map came with it \(disk2\.map\): it marks every byte as rescued\)/],
    ["0x00000000 + 1\n0x00000000 0x00001000 +\n0x00000800 0x00001000 -\n",
     /disk2\.img \(cannot be used: its rescue map \(disk2\.map\) is not one the program takes: not a GNU ddrescue map file: line 3 overlaps the block before it\)/],
    ["# no status line\n0x00000000 0x00168000 +\n",
     /disk2\.img \(cannot be used: its rescue map \(disk2\.map\) is not one the program takes: not a GNU ddrescue map file: line 2 is not its status line\)/],
  ]) {
    await page.click("#clear-disks");
    await giveFiles(page, folderOf("read-map", { "disk2.img": "mapped/disk2.img", "disk2.map": { text: map } }));
    assert.deepEqual(await diskNames(page), ["disk2.img"]);
    assert.match(await page.textContent("#disk-list"), line);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("a rescue map beside an archive image is not given to the program, and the page says why",
     { skip: !withLibdsk && "this web edition was built without libdsk" }, async () => {
  const { page, context, errors } = await openPage();
  await giveFiles(page, folderOf("imd-map", { "disk1.imd": "imd/disk1.imd", "disk2.imd": "imd/disk2.imd",
                                                 "disk3.imd": "imd/disk3.imd", "disk4.imd": "imd/disk4.imd",
                                                 "disk2.map": "mapped/disk2.map" }));
  await page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
  assert.deepEqual(await diskNames(page), ["disk1.imd", "disk2.imd", "disk3.imd", "disk4.imd"]);
  assert.match(await page.textContent("#disk-list"),
               /disk2\.imd \(ImageDisk image, 1,474,560 bytes of sectors; the rescue map that came with it \(disk2\.map\) is not used: a rescue map describes a raw image byte for byte, and this is an ImageDisk image/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  // Disk 2 is sound as libdsk reads it: without the map every file comes back.
  const result = await restore(page);
  assert.equal(result.problem, "");
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "imd-map.zip"));
  assert.deepEqual(errors, []);
  await context.close();
});

test("the page in one file restores when opened from the file system", async () => {
  const { page, context, errors } = await openPage("file://" + path.resolve(site, "quobrant.html"));
  // With libdsk's worker inside as well: disk 1 an ImageDisk image, which
  // the program reads itself, squeezed (by libdsk's own squeezer, when it
  // was built) so that the archive worker expands it first.
  const images = imagesOf(path.join(fixtures, "images"));
  let first = path.join(fixtures, "imd", "disk1.imd");
  if (withLibdsk && libdskSqueeze) {
    first = path.join(fs.mkdtempSync(path.join(scratch, "single-")), "disk1.sq");
    execFileSync(libdskSqueeze, [path.join(fixtures, "imd", "disk1.imd"), first]);
  }
  if (withLibdsk) images[images.findIndex((f) => f.endsWith("disk1.img"))] = first;
  await giveImages(page, images);
  await page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "single.zip"));
  assert.deepEqual(errors, []);
  await context.close();
});


test("images given in any order are sorted by the disk each holds; two images of one disk are named", async () => {
  const { page, context, errors } = await openPage();
  // Names whose order is not the set's (four, one, three, two), and the
  // disk 1 of another set.
  await giveImages(page, [...imagesOf(path.join(fixtures, "order")), path.join(fixtures, "stops", "disk1.img")]);
  await sortedBySet(page, ["disk1.img", "one.img", "two.img", "three.img", "four.img"]);
  assert.match(await page.textContent("#disk-list"), /three\.img \(image, 1,474,560 bytes\) holds disk 3 of the set[^,]/);
  assert.match(await page.textContent("#disk-list"), /one\.img \(image, 1,474,560 bytes\) holds disk 1 of the set, with its catalogue \(RESTINFO\)/);
  assert.match(await page.textContent("#disks-note"), /"disk1\.img" and "one\.img" each hold disk 1/);
  await page.getByRole("button", { name: "Remove: disk1.img" }).click();
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "sorted.zip"));
  // The person's order stands once they have moved a disk.
  await page.getByRole("button", { name: "Move down: three.img" }).click();
  await waitForCatalogue(page);
  assert.deepEqual(await diskNames(page), ["one.img", "two.img", "four.img", "three.img"]);
  await noInternalPaths(page);
  assert.deepEqual(errors, []);
  await context.close();
});

test("an image of another set's disk 2 is named as such, listed apart, and passed over by the restore", async () => {
  const { page, context, errors } = await openPage();
  // a-disk2.img holds volumes of disk 2 of a set of eight files (FILE0007.2,
  // FILE0008.2): by name it would come before this set's disk 2, and count
  // as a second image of it.
  const other = path.join(fixtures, "other", "a-disk2.img");
  await giveImages(page, [other, ...imagesOf(path.join(fixtures, "images"))]);
  await sortedBySet(page, ["disk1.img", "disk2.img", "disk3.img", "disk4.img", "a-disk2.img"]);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const list = await page.textContent("#disk-list");
  assert.match(list, /a-disk2\.img \(image, 1,474,560 bytes\) holds disk 2 of another set/);
  assert.match(list, /disk2\.img \(image, 1,474,560 bytes\) holds disk 2 of the set[^,]/);
  const note = await page.textContent("#disks-note");
  assert.match(note, /"a-disk2\.img" holds disk 2 of another set/);
  assert.doesNotMatch(note, /each hold disk 2/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "another-set.zip"));
  // The same of copied disks' folders: the other set's disk 2 a folder
  // beside this set's, its names judged as an image's are.
  const mixed = fs.mkdtempSync(path.join(scratch, "mixed-"));
  for (const n of [1, 2, 3, 4]) fs.cpSync(path.join(fixtures, "set", `disk${n}`), path.join(mixed, `disk${n}`), { recursive: true });
  fs.cpSync(path.join(fixtures, "other", "set", "disk2"), path.join(mixed, "a-disk2"), { recursive: true });
  await page.click("#clear-disks");
  await page.setInputFiles("#pick-folder", mixed);
  const folder = path.basename(mixed);
  await sortedBySet(page, [1, 2, 3, 4].map((n) => `${folder}/disk${n}`).concat(`${folder}/a-disk2`));
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  assert.match(await page.textContent("#disk-list"), /a-disk2 \(folder, 2 files\) holds disk 2 of another set/);
  assert.match(await page.textContent("#disks-note"), /a-disk2" holds disk 2 of another set/);
  assert.match((await restore(page)).summary, /^6 of 6 files restored\.$/);
  await noInternalPaths(page);
  assert.deepEqual(errors, []);
  await context.close();
});

// A file on each of four disks, disk 2 never given: B.TXT is lost, and
// the disks after it are used, not spent in its place.
function checkLostZip(zip) {
  const { stamps, dir } = readZip(zip);
  for (const [name, stamp] of [["A.TXT", "19940111.110000"], ["C.TXT", "19940313.130000"], ["D.TXT", "19940414.140000"]]) {
    assert.equal(stamps.get(name), stamp, `${name}: its DOS date and time`);
    assert.ok(fs.readFileSync(path.join(dir, name)).equals(fs.readFileSync(path.join(fixtures, "lost", name.toLowerCase()))), name);
  }
  assert.ok(!stamps.has("B.TXT"), "B.TXT, on the lost disk, is not in the zip");
}

test("going on without a lost disk: an empty disk stands in, and every later disk is used", async () => {
  const { page, context, errors } = await openPage();
  const images = ["disk1.img", "disk3.img", "disk4.img"].map((n) => path.join(fixtures, "lost", n));
  await giveImages(page, images);
  await sortedBySet(page, ["disk1.img", "disk3.img", "disk4.img"]);
  assert.match(await page.textContent("#disks-note"), /No image holds disk 2\./);
  await waitForCatalogue(page);
  let result = await restore(page);
  assert.match(result.problem, /Disk 2 of the set is missing/);
  await page.getByRole("button", { name: "Go on without disk 2" }).click();
  await page.waitForFunction(() => /^3 of 4 files restored/.test(document.querySelector("#result-summary").textContent) &&
                             !document.querySelector("#result").hidden, null, { timeout: 120000 });
  assert.ok(await page.isChecked("#opt-keep-going"));
  assert.match(await page.textContent("#disk-list"), /an empty disk for disk 2 \(no image: an empty disk stands in for disk 2/);
  checkLostZip(await downloadZip(page, "without.zip"));
  await noInternalPaths(page);
  await context.close();
  // With keep-going from the start, the page stands the empty disk in
  // itself.
  const fresh = await openPage();
  await fresh.page.locator("#opt-keep-going").check();
  await giveImages(fresh.page, images);
  await sortedBySet(fresh.page, ["disk1.img", "disk3.img", "disk4.img"]);
  await waitForCatalogue(fresh.page);
  result = await restore(fresh.page);
  assert.match(result.summary, /^3 of 4 files restored/);
  assert.deepEqual(result.rows.filter((r) => r.state === "restored").map((r) => r.cells[0]), ["A.TXT", "C.TXT", "D.TXT"]);
  checkLostZip(await downloadZip(fresh.page, "keep-going-lost.zip"));
  assert.deepEqual([...errors, ...fresh.errors], []);
  await fresh.context.close();
});

test("after a catalogue of 320 files is listed, Restore and the options are in reach; no Restore without a catalogue", async () => {
  const { page, context } = await openPage();
  await giveImages(page, [path.join(fixtures, "lost", "disk3.img")]);
  await sortedBySet(page, ["disk3.img"]);
  assert.match(await waitForCatalogue(page), /holds no catalogue/);
  assert.ok(await page.isDisabled("#restore"), "a list without a catalogue cannot be restored");
  await page.click("#clear-disks");
  await giveImages(page, [path.join(fixtures, "long", "disk1.img")]);
  assert.match(await waitForCatalogue(page), /holds a set of 320 files/);
  assert.ok(await page.isEnabled("#restore"));
  const { restoreAt, optionsAt, screen } = await page.evaluate(() => ({
    restoreAt: document.querySelector("#restore").getBoundingClientRect().top + window.scrollY,
    optionsAt: document.querySelector("#opt-keep-going").getBoundingClientRect().top + window.scrollY,
    screen: window.innerHeight,
  }));
  assert.ok(restoreAt < 2 * screen, `Restore is ${restoreAt}px down, ${(restoreAt / screen).toFixed(1)} screens`);
  assert.ok(optionsAt < 2 * screen, `the options are ${optionsAt}px down`);
  const result = await restore(page);
  assert.match(result.summary, /^320 of 320 files restored\.$/);
  await context.close();
});

test("a damaged CopyQM image ends the progress label with the refusal, naming the image as it was given", async () => {
  const { page, context } = await openPage();
  await giveImages(page, [1, 2, 3, 4].map((n) => path.join(fixtures, "cqm-damaged", `disk${n}.cqm`)));
  // The refused image says nothing of its disk: it goes after the others.
  await sortedBySet(page, ["disk1.cqm", "disk3.cqm", "disk4.cqm", "disk2.cqm"]);
  assert.match(await page.textContent("#disk-list"), /disk2\.cqm \(cannot be used: a CopyQM image whose checksum does not hold/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  await page.click("#restore");
  await page.waitForFunction(() => !document.querySelector("#problem").hidden);
  assert.ok(await page.isVisible("#progress-label"));
  assert.match(await page.textContent("#progress-label"), /^The restore did not start: "disk2\.cqm" \(disk 4 in the list\) cannot be used: a CopyQM image whose checksum does not hold/);
  await noInternalPaths(page);
  await context.close();
});

// An image that cannot be used costs only the files of the disk it holds
// once the person chooses to keep going: an empty disk stands in for it,
// as on the command line, and the result names the image and why.
test("an image that cannot be used blocks the run until keep going, which restores the files on the other disks", async () => {
  const { page, context, errors } = await openPage();
  const keepGoing = page.locator("#opt-keep-going");
  if (!(await keepGoing.isEnabled())) {
    console.log("# this build has no --keep-going: the unusable-image case is not run");
    await context.close();
    return;
  }
  await giveImages(page, [1, 2, 3, 4].map((n) => path.join(fixtures, "cqm-damaged", `disk${n}.cqm`)));
  await sortedBySet(page, ["disk1.cqm", "disk3.cqm", "disk4.cqm", "disk2.cqm"]);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  await page.click("#restore");
  await page.waitForFunction(() => !document.querySelector("#problem").hidden);
  const problem = await page.textContent("#problem-text");
  assert.match(problem, /^"disk2\.cqm" \(disk 4 in the list\) cannot be used: a CopyQM image whose checksum does not hold[^]*Remove it, or put a readable image of that disk in its place\./);
  assert.match(problem, /keep going past damage: the files on the other disks are restored, an empty disk standing in for it\.$/);
  assert.ok(await page.locator("#result").isHidden(), "nothing ran");
  // The problem's button turns keep going on and restores.
  const result = await restore(page, () => page.getByRole("button", { name: 'Keep going without "disk2.cqm"' }).click());
  assert.ok(await keepGoing.isChecked());
  assert.deepEqual(JSON.parse(await page.getAttribute("#console", "data-args")), ["--bag", "--keep-going", "C:"]);
  // Disk 2 holds the end of PHOTO.BIN and NUMBERS.TXT: only they are lost,
  // and they head the table.
  assert.equal(result.summary, "4 of 6 files restored, 2 failed.");
  assert.deepEqual(result.rows.map((r) => [r.cells[0], r.state]), [
    ["PICS/PHOTO.BIN", "failed"], ["DATA/NUMBERS.TXT", "failed"], ["NOTE.TXT", "restored"],
    ["DATA/DEEP/EMPTY", "restored"], ["DOCS/LETTER.TXT", "restored"], ["TAIL.BIN", "restored"]]);
  assert.deepEqual(result.shown.slice(0, 2).map((r) => r.state), ["failed", "failed"]);
  assert.match(result.rows[1].cells[3], /^Failed: disk 2 was not given$/);
  const unusable = await page.textContent("#result-unusable");
  assert.match(unusable, /^"disk2\.cqm" \(disk 4 in the list\) could not be used: a CopyQM image whose checksum does not hold[^]*An empty disk stood in for it/);
  assert.match(result.problem, /"disk2\.cqm" \(disk 4 in the list\) could not be used/);
  const zip = await downloadZip(page, "unusable-keep-going.zip");
  const { stamps, dir } = checkZip(zip, { without: ["PICS/PHOTO.BIN", "DATA/NUMBERS.TXT"] });
  assert.match(fs.readFileSync(path.join(dir, "QUOBRANT-REPORT.TXT"), "utf8"), /"disk2\.cqm" \(disk 4 in the list\) could not be used/);
  assert.ok(stamps.has("NOTE.TXT") && stamps.has("TAIL.BIN"));
  // Without keep going the image blocks the run again, as before.
  await keepGoing.uncheck();
  await page.click("#restore");
  await page.waitForFunction(() => /^The restore did not start: "disk2\.cqm"/.test(document.querySelector("#progress-label").textContent));
  // Without the catalogue's disk, an image that cannot be used may be it:
  // the set's words say so, and nothing can be restored.
  await page.getByRole("button", { name: "Remove: disk1.cqm" }).click();
  const summary = await waitForCatalogue(page);
  assert.match(summary, /^"disk3\.cqm" holds no catalogue/);
  assert.match(summary, /"disk2\.cqm" cannot be used \(a CopyQM image whose checksum does not hold[^]*\): if it is the set's disk 1, which holds the catalogue, nothing can be restored/);
  assert.ok(await page.isDisabled("#restore"));
  await noInternalPaths(page);
  assert.deepEqual(errors, []);
  await context.close();
});

// Where each line of an element's text begins, after the first: the
// character before each, which must be a separator of a name.
async function breaksIn(page, selector) {
  return page.$$eval(selector, (cells) => cells.map((cell) => {
    const text = cell.textContent;
    const range = document.createRange();
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    const tops = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        tops.push(rect ? rect.top : null);
      }
    }
    const before = [];
    for (let i = 1; i < tops.length; i++) if (tops[i] !== null && tops[i - 1] !== null && tops[i] > tops[i - 1] + 2) before.push(text[i - 1]);
    return { text, before };
  }));
}

test("at a phone's width names wrap after their separators and failure texts stay on the screen", async () => {
  const context = await browser.newContext({ viewport: { width: 375, height: 740 }, isMobile: true, acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(base);
  const long = "THEFIRSTDISKOFTHEBACKUPTAKENFROMTHEOFFICEMACHINEINAPRIL1994";
  const wide = () => page.evaluate(() => {
    const over = (el) => el.scrollWidth - el.clientWidth;
    return { page: over(document.documentElement),
             cells: [...document.querySelectorAll("#result-table td, #problem-text, #disk-list li")].filter((el) => over(el) > 1)
               .map((el) => el.textContent) };
  });
  // A refusal that names an image by its long name.
  await giveImages(page, [path.join(fixtures, "narrow", `${long}.img`), path.join(fixtures, "narrow", `${long}2.cqm`)]);
  await waitForCatalogue(page);
  await page.click("#restore");
  await page.waitForFunction(() => !document.querySelector("#problem").hidden);
  let over = await wide();
  assert.ok(over.page <= 0, `the page is ${over.page}px wider than the screen`);
  assert.deepEqual(over.cells, []);
  // A restore with a failure: the names in the result break only after a
  // separator, never every few characters.
  await page.getByRole("button", { name: `Remove: ${long}2.cqm` }).click();
  await waitForCatalogue(page);
  await page.locator("#opt-keep-going").check();
  const result = await restore(page);
  assert.match(result.summary, /^3 of 4 files restored, 1 failed\.$/);
  over = await wide();
  assert.ok(over.page <= 0, `the page is ${over.page}px wider than the screen`);
  assert.deepEqual(over.cells, []);
  for (const { text, before } of await breaksIn(page, "#result-table td:first-child")) {
    assert.ok(before.every((c) => /[\\/._-]/.test(c)), `"${text}" breaks after ${JSON.stringify(before)}`);
  }
  if (process.env.QUOBRANT_WEB_SCREENSHOT) {
    await page.screenshot({ path: process.env.QUOBRANT_WEB_SCREENSHOT.replace(/\.png$/, "-phone.png"), fullPage: true });
  }
  await noInternalPaths(page);
  await context.close();
});

test("at phone width every control is reachable and nothing runs off the side", async () => {
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true });
  const page = await context.newPage();
  await page.goto(base);
  await giveImages(page, imagesOf(path.join(fixtures, "images")));
  await waitForCatalogue(page);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than the screen`);
  // Every control has a name a screen reader can say.
  const unnamed = await page.$$eval("button, input", (els) => els.filter((el) => {
    if (el.type === "file") return !document.querySelector(`label[for="${el.id}"]`);
    return !(el.getAttribute("aria-label") || el.textContent.trim() || el.closest("label"));
  }).map((el) => el.outerHTML));
  assert.deepEqual(unnamed, []);
  await context.close();
});

// The sample set of examples/ and, when asked for, the 100-disk bench set,
// restored in the browser; the figures go to the report beside the native
// ones that tests/web/run measures. Timings are printed, never asserted.
//
// One restore of the sample set takes some 20 ms, where a millisecond of
// the machine's is already a tenth of the native time: each case restores
// QUOBRANT_WEB_ROUNDS times (tests/web/run measures the native side as
// many times, and takes the same median of each). Each round is a page of
// its own, opened fresh as a person would open it: the folder given, the
// list settled, the run readied, one click. A second click on the same
// page is no such restore: the page readies a run once per list, so a
// second Restore makes its instance at the click, in code that the first
// restore has already brought on.
const timingRounds = Number(process.env.QUOBRANT_WEB_ROUNDS) || 5;

async function timedRestore(folder, disks) {
  const { page, context } = await openPage();
  await page.setInputFiles("#pick-folder", folder);
  assert.equal((await diskNames(page)).length, disks);
  await waitForCatalogue(page);
  await page.waitForFunction(() => !document.querySelector("#restore").disabled);
  // The page readies the run once the list is settled; the click comes
  // when it is, as a person's would. Both figures are taken: from the
  // click, and from the last change to the list (the folder given).
  await page.waitForSelector("#restore[data-ready]");
  const { fromClick, fromChange } = await page.evaluate(() => new Promise((resolve) => {
    const started = performance.now();
    const changed = Number(document.querySelector("#disk-list").dataset.changedAt);
    new MutationObserver((_, observer) => {
      if (!document.querySelector("#result").hidden) {
        observer.disconnect();
        const now = performance.now();
        resolve({ fromClick: now - started, fromChange: now - changed });
      }
    }).observe(document.querySelector("#result"), { attributes: true });
    document.querySelector("#restore").click();
  }), null);
  const summary = await page.textContent("#result-summary");
  assert.match(summary, /^(\d+) of \1 files restored\.$/);
  const program = Number(await page.getAttribute("#result", "data-program-seconds"));
  await context.close();
  return { fromClick: fromClick / 1000, fromChange: fromChange / 1000, program, summary };
}

for (const [label, folder] of [["sample set", sample], ["100-disk bench set, stored", bench],
                               ["100-disk bench set, compressed", benchCompressed],
                               ["largest set, 455 files", process.env.QUOBRANT_WEB_LARGEST]]) {
  test(`timing: the ${label} in the browser`, { skip: !folder && `no ${label} given` }, async () => {
    const disks = fs.readdirSync(folder).filter((n) => /^disk\d+$/.test(n)).length;
    const rounds = [];
    for (let round = 1; round <= timingRounds; round++) {
      const r = await timedRestore(folder, disks);
      rounds.push(r);
      console.log(`# browser: ${label}, ${disks} disks, round ${round} of ${timingRounds}: ` +
                  `${r.fromClick.toFixed(3)} s from the click to the result, ${r.fromChange.toFixed(3)} s from the folder given, ` +
                  `${r.program.toFixed(3)} s in the program (${r.summary})`);
    }
    // Every round's figure, for tests/web/run to take the median of.
    const each = (key) => rounds.map((r) => r[key].toFixed(3)).join(" ");
    timings.push(`${label}\t${disks} disks\t${each("fromClick")}\t${each("program")}\t${each("fromChange")}`);
  });
}

// ==== Squeezed images (the archive worker's own readers behind a squeeze) ====
// A CP/M squeeze around an image of a format that quobrant reads itself is
// read by that reader, as on the command line: libdsk's driver would give a
// sector that the format marks as having no good data as good bytes. The
// squeezes are written by libdsk's own squeezer (tests/archive's
// libdsk-squeeze, built beside quobrant-mkset).
const libdskSqueeze = [process.env.QUOBRANT_LIBDSK_SQUEEZE,
                       process.env.MKSET && path.join(path.dirname(process.env.MKSET), "tests", "archive", "libdsk-squeeze")]
  .find((candidate) => candidate && fs.existsSync(candidate));

// The (cylinder, head, sector) of the one sector that make-fixtures marked
// unreadable in disk2-unreadable.imd: the record whose type has 4 added.
function markedSectorOf(imd) {
  const b = fs.readFileSync(imd);
  let at = b.indexOf(0x1a) + 1;
  while (at < b.length) {
    const [, cylinder, head, count, sizeCode] = b.subarray(at, at + 5);
    const ids = b.subarray(at + 5, at + 5 + count);
    at += 5 + count + (head & 0x80 ? count : 0) + (head & 0x40 ? count : 0);
    for (let i = 0; i < count; i++) {
      const type = b[at];
      if (type === 5 || type === 6) return { cylinder, head: head & 0x0f, sector: ids[i] };
      at += 1 + (type === 0 ? 0 : type % 2 === 1 ? 128 << sizeCode : 1);
    }
  }
  throw new Error("no marked sector in " + imd);
}

// dsktrans's EDSK image of disk 2 with that sector's ST1 set to 40h (no
// data), as an EDSK records a sector that could not be read.
function edskWithSectorMarked(raw, out, { cylinder, head, sector }) {
  execFileSync("dsktrans", ["-itype", "raw", "-otype", "edsk", raw, out], { stdio: "ignore" });
  const b = fs.readFileSync(out);
  const heads = b[0x31];
  let at = 256;
  for (let track = 0; track < cylinder * heads + head; track++) at += b[0x34 + track] * 256;
  for (let entry = 0; entry < b[at + 0x15]; entry++) {
    const e = at + 0x18 + 8 * entry;
    if (b[e + 2] === sector) {
      b[e + 4] = 0x40;
      fs.writeFileSync(out, b);
      return;
    }
  }
  throw new Error("no such sector in " + out);
}

test("a squeezed EDSK image restores, and its sector marked as having no data cannot be read, as on the command line",
     { skip: (!withLibdsk && "this web edition was built without libdsk") ||
             (!libdskSqueeze && "no libdsk-squeeze built (tests/archive, with libdsk4-dev)") }, async () => {
  const { page, context, errors } = await openPage();
  const dir = fs.mkdtempSync(path.join(scratch, "squeezed-"));
  const raw = (n) => path.join(fixtures, "images", `disk${n}.img`);
  const decoded = () => page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent));
  execFileSync("dsktrans", ["-itype", "raw", "-otype", "edsk", raw(2), path.join(dir, "sound.dsk")], { stdio: "ignore" });
  execFileSync(libdskSqueeze, [path.join(dir, "sound.dsk"), path.join(dir, "disk2.sq")]);
  await page.setInputFiles("#pick-files", [raw(1), path.join(dir, "disk2.sq"), raw(3), raw(4)]);
  await decoded();
  assert.match(await page.textContent("#disk-list"), /disk2\.sq \(EDSK image, 1,474,560 bytes of sectors\)/);
  let result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "squeezed.zip"));

  edskWithSectorMarked(raw(2), path.join(dir, "marked.dsk"), markedSectorOf(path.join(fixtures, "imd", "disk2-unreadable.imd")));
  fs.mkdirSync(path.join(dir, "marked"));
  execFileSync(libdskSqueeze, [path.join(dir, "marked.dsk"), path.join(dir, "marked", "disk2.sq")]);
  await page.click("#clear-disks");
  await page.setInputFiles("#pick-files", [raw(1), path.join(dir, "marked", "disk2.sq"), raw(3), raw(4)]);
  await decoded();
  assert.match(await page.textContent("#disk-list"), new RegExp("disk2\\.sq \\(EDSK image, 1,474,560 bytes of sectors; " +
    "1 of its 2,880 sectors \\(pieces of 512 bytes\\) could not be read when the disk was imaged"));
  result = await restore(page);
  assert.match(await page.textContent("#console"), /Error reading file: A:\\FILE0002\.2/);
  assert.equal(result.rows[1].cells[0], "DATA/NUMBERS.TXT");
  assert.notEqual(result.rows[1].state, "restored");
  assert.match(result.problem, /"disk2\.sq" \(disk 2 in the list\) has 1 sector that could not be read when it was imaged\.$/);
  checkZip(await downloadZip(page, "squeezed-marked.zip"), { only: ["PICS/PHOTO.BIN"], without: ["DATA/NUMBERS.TXT"] });
  assert.deepEqual(errors, []);
  await context.close();
});
// ==== end of squeezed images ====

// ==== flux images ====
// Flux images, written by quobrant-mkflux (the tests' own encoder, apart
// from the program's readers): the program reads them itself, a track at
// a time as it needs them, and the page must never read one whole.

// What the program's worker has held of the dropped files (web/worker.js:
// quobrantHeld): bytes read whole into memory, the most held at once
// through its windows, the largest the program's heap grew to.
async function heldByProgram(page) {
  for (const worker of page.workers()) {
    const held = await worker.evaluate(() => self.quobrantHeld || null);
    if (held) return held;
  }
  throw new Error("no program worker");
}

const fluxOf = (...parts) => path.join(fixtures, "flux", ...parts);
const listSettled = (page) => page.waitForFunction(() => !/being read…/.test(document.querySelector("#disk-list").textContent),
                                                   null, { timeout: 120000 });

test("SCP flux images restore byte for byte in the set's order, and none is read whole into memory", async () => {
  const { page, context, errors } = await openPage();
  // A set this size would be read into memory first; flux never is.
  await giveImages(page, [4, 3, 2, 1].map((n) => fluxOf("scp", `disk${n}.scp`)));
  await sortedBySet(page, ["disk1.scp", "disk2.scp", "disk3.scp", "disk4.scp"]);
  assert.match(await page.textContent("#disk-list"),
    /disk1\.scp \(SCP flux image, 1,474,560 bytes of sectors\) holds disk 1 of the set, with its catalogue/);
  assert.doesNotMatch(await page.textContent("#disk-list"), /could not be read/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.equal(result.problem, "");
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "scp.zip"));
  assert.equal((await heldByProgram(page)).wholeBytes, 0, "no flux image is read whole before the run");
  await noInternalPaths(page);
  assert.deepEqual(errors, []);
  await context.close();
});

test("folders of KryoFlux streams picked as one folder are a disk each, and restore byte for byte", async () => {
  const { page, context, errors } = await openPage();
  await page.setInputFiles("#pick-folder", fluxOf("kryoflux"));
  await listSettled(page);
  // A disk each, never its 160 stream files as images.
  assert.deepEqual(await diskNames(page), ["kryoflux/disk1", "kryoflux/disk2", "kryoflux/disk3", "kryoflux/disk4"]);
  assert.match(await page.textContent("#disk-list"),
    /kryoflux\/disk1 \(KryoFlux stream image, 1,474,560 bytes of sectors\) holds disk 1 of the set/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.equal(result.problem, "");
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "kryoflux.zip"));
  assert.equal((await heldByProgram(page)).wholeBytes, 0, "no stream file is read whole before the run");
  await noInternalPaths(page);
  assert.deepEqual(errors, []);
  await context.close();
});

// A folder dropped on the page arrives as a directory entry, not as files:
// the page walks it (entriesFromDrop), and a KryoFlux folder is one disk.
// The browser gives a test no way to drop a real folder, so the drop event
// carries entries of the folder's files, picked first into an input of the
// test's own, as the browser's entries give them.
test("a KryoFlux folder dropped on the page is one disk, never its stream files", async () => {
  const { page, context, errors } = await openPage();
  const folder = fluxOf("kryoflux", "disk1");
  await page.evaluate(() => {
    const input = Object.assign(document.createElement("input"), { type: "file", multiple: true, id: "test-dropped" });
    input.hidden = true;
    document.body.append(input);
  });
  await page.setInputFiles("#test-dropped", fs.readdirSync(folder).map((name) => path.join(folder, name)));
  await page.evaluate(() => {
    const files = [...document.querySelector("#test-dropped").files];
    const fileEntry = (file) => ({ isFile: true, isDirectory: false, name: file.name, file: (done) => done(file) });
    // readEntries gives its entries in batches, then an empty one.
    const batches = [files.slice(0, 100), files.slice(100), []];
    const folderEntry = {
      isFile: false, isDirectory: true, name: "disk1",
      createReader: () => ({ readEntries: (done) => done((batches.shift() || []).map(fileEntry)) }),
    };
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { items: [{ webkitGetAsEntry: () => folderEntry }], files: [] } });
    document.querySelector("#drop").dispatchEvent(drop);
  });
  await listSettled(page);
  assert.deepEqual(await diskNames(page), ["disk1"]);
  assert.match(await page.textContent("#disk-list"),
    /disk1 \(KryoFlux stream image, 1,474,560 bytes of sectors\) holds disk 1 of the set/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  assert.equal((await heldByProgram(page)).wholeBytes, 0, "no stream file is read whole");
  assert.deepEqual(errors, []);
  await context.close();
});

test("an SCP file of 3 revolutions a track restores, and the worker never holds more than a few MB of it", async (t) => {
  const { page, context, errors } = await openPage();
  const large = fluxOf("large", "disk1.scp");
  const bytes = fs.statSync(large).size;
  assert.ok(bytes > 50 << 20, `the fixture is a rescuer's capture (${bytes} bytes)`);
  await giveImages(page, [large, ...[2, 3, 4].map((n) => fluxOf("scp", `disk${n}.scp`))]);
  await sortedBySet(page, ["disk1.scp", "disk2.scp", "disk3.scp", "disk4.scp"]);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "large-scp.zip"));
  const held = await heldByProgram(page);
  t.diagnostic(`file ${bytes} bytes; windows at most ${held.mostWindowBytes}; heap at most ${held.heapBytes}`);
  assert.equal(held.wholeBytes, 0, "the file is not read whole before the run");
  assert.ok(held.mostWindowBytes <= 8 << 20, `the windows held at once: ${held.mostWindowBytes} bytes`);
  assert.ok(held.heapBytes > 0 && held.heapBytes < bytes / 2,
            `the program's heap (${held.heapBytes} bytes) stays far below the file's ${bytes}`);
  assert.deepEqual(errors, []);
  await context.close();
});
test("an SCP file, HFE files of both versions and a KryoFlux folder given one by one restore as one set", async () => {
  const { page, context, errors } = await openPage();
  await giveImages(page, [fluxOf("hfe", "disk4.hfe"), fluxOf("scp", "disk1.scp"), fluxOf("hfe", "disk2.hfe")]);
  await page.setInputFiles("#pick-folder", fluxOf("kryoflux", "disk3"));
  await sortedBySet(page, ["disk1.scp", "disk2.hfe", "disk3", "disk4.hfe"]);
  const list = await page.textContent("#disk-list");
  assert.match(list, /disk2\.hfe \(HFE image, 1,474,560 bytes of sectors\) holds disk 2 of the set/);
  assert.match(list, /disk3 \(KryoFlux stream image, 1,474,560 bytes of sectors\) holds disk 3 of the set/);
  assert.match(list, /disk4\.hfe \(HFE image, 1,474,560 bytes of sectors\) holds disk 4 of the set/);
  assert.match(await waitForCatalogue(page), /holds a set of 6 files/);
  const result = await restore(page);
  assert.match(result.summary, /^6 of 6 files restored\.$/);
  checkZip(await downloadZip(page, "mixed-flux.zip"));
  assert.equal((await heldByProgram(page)).wholeBytes, 0, "no flux image is read whole before the run");
  assert.deepEqual(errors, []);
  await context.close();
});
// ==== end of flux images ====
