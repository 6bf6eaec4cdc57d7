// The page: takes the images of a set, puts them in order, lists the set
// from disk 1, runs the restore in the program's worker and offers the
// result as a zip file or file by file.
//
// The program is the command-line one; the page speaks to it only through
// its command line and its own lines, as a person at a DOS prompt would.
"use strict";

const $ = (id) => document.getElementById(id);

// ---- disks -------------------------------------------------------------

// disks: [{kind: "image", name, file, unreadable?, map?, rescue?} | {kind: "folder", name, files: [{path, file}]}]
// (a decoded archive image with unreadable sectors: how many, and the
// rescue map that tells the program which; rescue: the GNU ddrescue map
// that came with the image, see pairRescueMaps; map: the text the program
// is given with --map)
let disks = [];
let worker = null;
let workerReady = null;
let runCounter = 0;
let hostOptions = new Set();  // the host options this build knows (from --help)
let listing = null;           // the catalogue rows of disk 1
let lastResult = null;
// For tests: ?preload=BYTES sets how large a set the worker reads into
// memory before a run (larger ones are read as the program needs them).
const preloadBytes = (() => {
  const value = new URLSearchParams(location.search).get("preload");
  return value !== null && /^\d+$/.test(value) ? Number(value) : undefined;
})();

// Names compared as people count: disk2 before disk10.
function naturalCompare(a, b) {
  const split = (s) => s.toLowerCase().match(/\d+|\D+/g) || [];
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    if (x[i] === y[i]) continue;
    const dx = /^\d/.test(x[i]);
    const dy = /^\d/.test(y[i]);
    if (dx && dy) {
      const diff = Number(x[i]) - Number(y[i]);
      if (diff !== 0) return diff;
      if (x[i].length !== y[i].length) return x[i].length - y[i].length;
    }
    return x[i] < y[i] ? -1 : 1;
  }
  return x.length - y.length;
}

// What a copied disk holds: a catalogue or volume files (an 8.3 name with
// a number for its extension: FILE0001.1, REPORT.2).
const diskFileName = /^(RESTINFO|RESTCTRL|[^.\/]{1,8}\.\d{1,3})$/i;
// Files that travel with images in a folder and are no disk.
const notAnImage = /(^\.|^thumbs\.db$|^desktop\.ini$|\.(txt|md|nfo|pdf|jpe?g|png|gif|html?|log|xml|json|csv|doc|rtf|url)$)/i;

// The names a GNU ddrescue map goes by: ".map", and ".log", its name
// before ddrescue 1.20 (a .log is taken for one only when it reads as one).
const rescueMapFileName = /\.(map|log)$/i;

// entries: [{path: "folder/sub/name", file}] as dropped or picked. Returns
// the disks, the names of files left out and the files that may be rescue
// maps ({name, file}: see pairRescueMaps).
function classify(entries) {
  const root = { dirs: new Map(), files: [] };
  for (const entry of entries) {
    const parts = entry.path.split("/").filter(Boolean);
    let node = root;
    for (const part of parts.slice(0, -1)) {
      if (!node.dirs.has(part)) node.dirs.set(part, { dirs: new Map(), files: [] });
      node = node.dirs.get(part);
    }
    node.files.push({ name: parts[parts.length - 1], file: entry.file });
  }
  const found = [];
  const leftOut = [];
  const maps = [];
  const isDiskFolder = (node) => node.files.some((f) => diskFileName.test(f.name));
  const folderFiles = (node, prefix) => {
    const out = node.files.map((f) => ({ path: prefix + f.name, file: f.file }));
    for (const [name, sub] of node.dirs) out.push(...folderFiles(sub, prefix + name + "/"));
    return out;
  };
  const visit = (node, path) => {
    if (path && isDiskFolder(node)) {
      found.push({ kind: "folder", name: path, files: folderFiles(node, "") });
      return;
    }
    if (!path && isDiskFolder(node)) {
      // Loose volume files dropped on their own: one copied disk.
      found.push({ kind: "folder", name: "dropped files", files: node.files.map((f) => ({ path: f.name, file: f.file })) });
    } else {
      for (const f of node.files) {
        const shown = path ? `${path}/${f.name}` : f.name;
        if (rescueMapFileName.test(f.name)) maps.push({ name: shown, file: f.file });
        else if (notAnImage.test(f.name)) leftOut.push(shown);
        else found.push({ kind: "image", name: shown, file: f.file });
      }
    }
    for (const [name, sub] of node.dirs) visit(sub, path ? `${path}/${name}` : name);
  };
  visit(root, "");
  return { found, leftOut, maps };
}

// The dropped or picked files as disks, a rescue map given to the image it
// came with: {found, leftOut, paired: [[map, image]], orphans: [map names]}.
async function takeEntries(entries) {
  const { found, leftOut, maps } = classify(entries);
  checkArchives(found);
  const { paired, orphans } = await pairRescueMaps(maps, [...found, ...disks], leftOut);
  return { found, leftOut, paired, orphans };
}

async function entriesFromDrop(dataTransfer) {
  const items = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!items.length) return [...dataTransfer.files].map((file) => ({ path: file.name, file }));
  const out = [];
  const readAll = (reader) => new Promise((resolve, reject) => {
    const all = [];
    const next = () => reader.readEntries((batch) => {
      if (!batch.length) resolve(all);
      else { all.push(...batch); next(); }
    }, reject);
    next();
  });
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      out.push({ path: prefix + entry.name, file });
    } else if (entry.isDirectory) {
      for (const child of await readAll(entry.createReader())) await walk(child, prefix + entry.name + "/");
    }
  };
  for (const item of items) await walk(item, "");
  return out;
}

async function addEntries(entries) {
  const { found, leftOut, paired, orphans } = await takeEntries(entries);
  disks = disks.concat(found);
  sortDisks();
  const notes = [];
  if (found.length) notes.push(`${found.length} disk${found.length === 1 ? "" : "s"} added, in name order.`);
  if (paired.length) notes.push(`Rescue map${paired.length === 1 ? "" : "s"} kept with ${paired.length === 1 ? "its image" : "their images"}: ` +
                                `${paired.map(([map, image]) => `${map} with ${image}`).join(", ")}.`);
  if (leftOut.length) notes.push(`Left out, as no disk image: ${leftOut.join(", ")}.`);
  if (!found.length && !leftOut.length && !paired.length && !orphans.length) notes.push("Nothing was added: no files came with that.");
  $("disks-note").textContent = notes.join(" ");
  disksChanged();
  if (orphans.length) showProblem(orphanMapsText(orphans));
}

function orphanMapsText(orphans) {
  return orphans.map((name) => {
    const base = name.replace(/\.[^.\/]*$/, "");
    return `"${name}" is a GNU ddrescue map, but its image is not among the files given ` +
           `(it would be "${base}" or "${base}.img", beside the map). The map was not added: a map is no disk of its own; ` +
           "give it together with its image.";
  }).join(" ");
}

function sortDisks() {
  disks.sort((a, b) => naturalCompare(a.name, b.name));
}

function describeDisk(disk) {
  if (disk.state === "checking") return "image, being read by libdsk…";
  if (disk.refused) return `cannot be used: ${disk.refused}`;
  if (disk.format) return `${disk.format} image, ${formatBytes(disk.file.size)} of sectors${describeUnreadable(disk)}${describeRescue(disk)}`;
  if (disk.kind === "image") return `image, ${formatBytes(disk.file.size)}${describeRescue(disk)}`;
  return `folder, ${disk.files.length} file${disk.files.length === 1 ? "" : "s"}`;
}

// In plain words: a sector is a piece of the disk, and a file that lies
// on one that was lost cannot be whole.
function describeUnreadable(disk) {
  if (!disk.unreadable) return "";
  const sectors = disk.file.size / sectorBytes;
  return `; ${disk.unreadable.toLocaleString("en")} of its ${sectors.toLocaleString("en")} sectors (pieces of ${sectorBytes} bytes) ` +
         "could not be read when the disk was imaged: a file stored on " + (disk.unreadable === 1 ? "it" : "them") +
         " cannot come back whole";
}

// A rescue map that came with the image: what it marks as not rescued,
// which the program reads as data errors; or why it is not used.
function describeRescue(disk) {
  const r = disk.rescue;
  if (!r) return "";
  if (disk.format) {
    return `; the rescue map that came with it (${r.name}) is not used: a rescue map describes a raw image byte for byte, ` +
           `and this is ${/^[aeiou]/i.test(disk.format) ? "an" : "a"} ${disk.format} image, whose own records say which sectors could not be read`;
  }
  if (r.why) return "";  // refused: the line says why
  if (!r.unrescued) return `; a rescue map came with it (${r.name}): it marks every byte as rescued`;
  return `; a rescue map came with it (${r.name}): it marks ${formatBytes(r.unrescued)} as not rescued, ` +
         "which the program reads as data errors: a file stored there cannot come back whole";
}

function renderDisks(focus) {
  const list = $("disk-list");
  list.textContent = "";
  disks.forEach((disk, index) => {
    const item = document.createElement("li");
    const label = document.createElement("span");
    label.className = "disk-name";
    label.textContent = disk.name;
    const kind = document.createElement("span");
    kind.className = disk.refused ? "disk-kind refused" : disk.unreadable || unrescuedBytes(disk) ? "disk-kind damaged" : "disk-kind";
    kind.textContent = ` (${describeDisk(disk)})`;
    item.append(label, kind);
    const actions = document.createElement("span");
    actions.className = "disk-buttons";
    const button = (text, title, enabled, action, key) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.setAttribute("aria-label", `${title} ${disk.name}`);
      b.title = title;
      b.disabled = !enabled;
      b.dataset.key = `${key}-${index}`;
      b.addEventListener("click", action);
      actions.append(b);
    };
    button("↑", "Move up:", index > 0, () => moveDisk(index, -1), "up");
    button("↓", "Move down:", index < disks.length - 1, () => moveDisk(index, 1), "down");
    button("✕", "Remove:", true, () => removeDisk(index), "remove");
    item.append(actions);
    list.append(item);
  });
  $("disk-actions").hidden = disks.length === 0;
  if (focus) {
    const target = list.querySelector(`[data-key="${focus}"]`);
    if (target && !target.disabled) target.focus();
    else if (list.querySelector("button:not([disabled])")) list.querySelector("button:not([disabled])").focus();
  }
}

function moveDisk(index, step) {
  const to = index + step;
  if (to < 0 || to >= disks.length) return;
  [disks[index], disks[to]] = [disks[to], disks[index]];
  $("disks-note").textContent = `${disks[to].name} is now disk ${to + 1}.`;
  disksChanged(`${step < 0 ? "up" : "down"}-${to}`);
}

function removeDisk(index) {
  const [gone] = disks.splice(index, 1);
  $("disks-note").textContent = `${gone.name} removed.`;
  disksChanged(`remove-${Math.min(index, disks.length - 1)}`);
}

function disksChanged(focus) {
  renderDisks(focus);
  hideProblem();
  $("restore").disabled = disks.length === 0;
  readyRun(checkCatalogue());
}

// ---- archive images ----------------------------------------------------

// Raw images by their names: the program reads these itself. Every other
// image goes to the archive worker first, where quobrant's own readers
// (ImageDisk, TeleDisk) or libdsk (the other formats) say whether it is an
// archive image and, if so, give its raw sectors; libdsk takes anything
// else for raw bytes.
const rawImageName = /\.(img|ima|vfd|flp|raw|dd)$/i;
const archiveTimeout = 20000;  // ms; a decode that takes longer is ended
let archive = null;             // {worker, ready}
let archiveQueue = Promise.resolve();
let archiveCounter = 0;
const pendingArchives = new Set();
const sectorBytes = 512;        // the archive worker's sectors, as DOS reads them

// A decoded image's sectors that could not be read, told to the program
// as the GNU ddrescue map of the raw image that the page gives it (the
// text that src/dos/disk/rescue_map.h reads): each such sector a bad-sector
// block ('-'), every other one finished ('+'), so the program meets a data
// error exactly where a native run of the archive image itself would. The
// blocks cover the whole image: bytes that no block covers would count as
// unread.
function rescueMap(unreadable, sectorCount) {
  const hex = (n) => "0x" + n.toString(16).toUpperCase().padStart(8, "0");
  const lines = ["# Rescue map, from the sectors that the archive worker found unreadable in the archive image",
                 "# current_pos  current_status  current_pass", `${hex(0)}     +               1`,
                 "#      pos        size  status"];
  const block = (from, to, status) => {
    if (to > from) lines.push(`${hex(from * sectorBytes)}  ${hex((to - from) * sectorBytes)}  ${status}`);
  };
  let done = 0;  // the sectors that the blocks cover so far
  for (let i = 0; i < unreadable.length;) {
    let last = i;
    while (last + 1 < unreadable.length && unreadable[last + 1] === unreadable[last] + 1) last++;
    block(done, unreadable[i], "+");
    block(unreadable[i], unreadable[last] + 1, "-");
    done = unreadable[last] + 1;
    i = last + 1;
  }
  block(done, sectorCount, "+");
  return lines.join("\n") + "\n";
}

function startArchiveWorker() {
  if (archive) archive.worker.terminate();
  const embedded = window.quobrantEmbedded;
  if (embedded && !embedded.archiveWorkerSource) {
    archive = { worker: null, ready: Promise.reject(new Error("this build has no libdsk")) };
    archive.ready.catch(() => {});
    return;
  }
  const worker = embedded
    ? new Worker(URL.createObjectURL(new Blob([embedded.archiveWorkerSource], { type: "text/javascript" })))
    : new Worker("archive-worker.js");
  const ready = new Promise((resolve, reject) => {
    worker.onmessage = (event) => { if (event.data.op === "ready") resolve(); };
    worker.onerror = (event) => { event.preventDefault(); reject(new Error("this build has no libdsk")); };
  });
  ready.catch(() => {});
  const wasm = embedded ? base64Bytes(embedded.decoderWasmBase64).buffer : undefined;
  worker.postMessage({ op: "init", wasm }, wasm ? [wasm] : []);
  archive = { worker, ready };
}

// One image through libdsk, one at a time; a decode that does not end in
// time ends the worker, and the image is one that cannot be read.
function decodeImage(disk) {
  const task = archiveQueue.then(async () => {
    try {
      await archive.ready;
    } catch (e) {
      return { result: "raw" };  // no libdsk here: the program says what the image is
    }
    const id = ++archiveCounter;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        startArchiveWorker();
        resolve({ result: "refused", why: `an image that libdsk did not finish reading in ${archiveTimeout / 1000} seconds` });
      }, archiveTimeout);
      archive.worker.onmessage = (event) => {
        if (event.data.op !== "decoded" || event.data.id !== id) return;
        clearTimeout(timer);
        resolve(event.data);
      };
      archive.worker.onerror = (event) => {
        event.preventDefault();
        clearTimeout(timer);
        startArchiveWorker();
        resolve({ result: "refused", why: "an image on which libdsk failed" });
      };
      archive.worker.postMessage({ op: "decode", id, name: disk.name.split("/").pop(), file: disk.original });
    });
  });
  archiveQueue = task.catch(() => {});
  return task;
}

function checkArchives(found) {
  for (const disk of found) {
    if (disk.kind !== "image" || rawImageName.test(disk.name)) continue;
    disk.original = disk.file;
    disk.state = "checking";
    const pending = decodeImage(disk).then((answer) => {
      disk.state = null;
      if (answer.result === "decoded") {
        disk.format = answer.format;
        const sectorCount = answer.sectors.byteLength / sectorBytes;
        disk.file = new File([answer.sectors], disk.name.split("/").pop(), { lastModified: disk.original.lastModified });
        if (answer.unreadable.length) {
          disk.unreadable = answer.unreadable.length;
          disk.map = rescueMap(answer.unreadable, sectorCount);
        }
      } else if (answer.result === "refused") {
        disk.refused = answer.why;
      }
      useRescueMap(disk);
    });
    pendingArchives.add(pending);
    pending.finally(() => {
      pendingArchives.delete(pending);
      if (disks.includes(disk)) {
        renderDisks();
        readyRun(disks[0] === disk ? checkCatalogue() : null);
      }
    });
  }
}

// ---- rescue maps that come with raw images ------------------------------

// A GNU ddrescue map comes beside the image it describes: disk1.img with
// disk1.map or disk1.img.map (or .log). It is no disk: it goes with its
// image, and the program, given it with --map, reads the areas it marks as
// not rescued as data errors (what ddrescue left there is no data of the
// disk's). The map is read here as src/dos/disk/rescue_map.cpp reads it, to say
// on the image's line how much was not rescued, and to refuse a map that
// the program would refuse before the run.
const rescueMapMostBytes = 16 << 20;  // as rescue_map_most_bytes

// maps: [{name, file}] as classify found them; images: the disks they may
// go with. A .log that does not read as a map is left out as before.
async function pairRescueMaps(maps, images, leftOut) {
  const paired = [];
  const orphans = [];
  for (const m of maps) {
    let text = null;
    try {
      if (m.file.size <= rescueMapMostBytes) text = await m.file.text();
    } catch (e) {
      text = null;  // gone or unreadable: no map the page can give
    }
    if (/\.log$/i.test(m.name) && (text === null || !looksLikeRescueMap(text))) {
      leftOut.push(m.name);
      continue;
    }
    const image = imageOfMap(m.name, images);
    if (!image) {
      orphans.push(m.name);
      continue;
    }
    image.rescue = readRescueMap(m.name, text, image.file.size);
    useRescueMap(image);
    paired.push([m.name, image.name]);
  }
  return { paired, orphans };
}

// The image a map is named after, in the same folder: the map's name less
// ".map" is the image's name, or the image's name less its extension. A
// raw image's name first, when both a raw and another image would do.
function imageOfMap(mapName, images) {
  const base = mapName.replace(/\.[^.\/]*$/, "").toLowerCase();
  const fits = images.filter((d) => d.kind === "image" && !d.rescue &&
    (d.name.toLowerCase() === base || d.name.replace(/\.[^.\/]*$/, "").toLowerCase() === base));
  return fits.find((d) => rawImageName.test(d.name)) || fits[0] || null;
}

// A decoded archive image is read from its own records: a ddrescue map,
// which describes raw bytes, is not given to the program for it. Any other
// image gets its map, once libdsk has said that it is raw.
function useRescueMap(disk) {
  const r = disk.rescue;
  if (!r || disk.state === "checking" || disk.format) return;
  if (r.why) {
    if (!disk.refused) disk.refused = `its rescue map (${r.name}) is not one the program takes: ${r.why}`;
    return;
  }
  disk.map = r.text;
}

function unrescuedBytes(disk) {
  return disk.rescue && !disk.format && !disk.rescue.why ? disk.rescue.unrescued : 0;
}

// {name, text, unrescued} (the bytes of the image that the map does not
// mark as finished) or {name, why}.
function readRescueMap(name, text, imageBytes) {
  if (text === null) return { name, why: `it could not be read, or is larger than any map that ddrescue writes for a disk (over ${rescueMapMostBytes >> 20} MiB)` };
  const parsed = parseRescueMap(text);
  if (parsed.why) return { name, why: parsed.why };
  const size = BigInt(imageBytes);
  const clip = (n) => (n < size ? n : size);
  const unrescued = parsed.unfinished.reduce((n, a) => n + clip(a.end) - clip(a.begin), 0n);
  return { name, text, unrescued: Number(unrescued) };
}

// A map line's fields, a '#' and what follows it left out.
const mapFields = (line) => line.replace(/#.*/, "").trim().split(/\s+/).filter(Boolean);

// "0x" and hex digits, or decimal digits without a leading zero (ddrescue
// would read that as octal); null when it is neither or passes 2^64.
function mapNumber(text) {
  if (!/^(0[xX][0-9a-fA-F]+|0|[1-9][0-9]*)$/.test(text)) return null;
  const n = BigInt(text);
  return n < 1n << 64n ? n : null;
}

function isStatusLine(fields) {
  return (fields.length === 2 || fields.length === 3) && mapNumber(fields[0]) !== null &&
         /^[?*\/\-FGR+]$/.test(fields[1]) && (fields.length === 2 || mapNumber(fields[2]) !== null);
}

// The first line that is not a comment is ddrescue's status line.
function looksLikeRescueMap(text) {
  for (const line of text.split("\n")) {
    const fields = mapFields(line);
    if (fields.length) return isStatusLine(fields);
  }
  return false;
}

// {unfinished: [{begin, end}]} (BigInt bytes, the last area running on for
// ever when the blocks end early) or {why}, with the program's words.
function parseRescueMap(text) {
  const unfinished = [];
  const add = (begin, end) => {
    if (begin >= end) return;
    const last = unfinished[unfinished.length - 1];
    if (last && last.end === begin) last.end = end;
    else unfinished.push({ begin, end });
  };
  const refuse = (what) => ({ why: `not a GNU ddrescue map file: ${what}` });
  let seenStatus = false;
  let covered = 0n;
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const fields = mapFields(lines[i]);
    if (!fields.length) continue;
    if (!seenStatus) {
      seenStatus = true;
      if (!isStatusLine(fields)) return refuse(`line ${i + 1} is not its status line`);
      continue;
    }
    const pos = fields.length === 3 ? mapNumber(fields[0]) : null;
    const size = fields.length === 3 ? mapNumber(fields[1]) : null;
    if (pos === null || size === null || !/^[?*\/\-+]$/.test(fields[2])) return refuse(`line ${i + 1} is not "pos size status"`);
    if (pos + size >= 1n << 64n) return refuse(`line ${i + 1} ends past 2^64`);
    if (pos < covered) return refuse(`line ${i + 1} overlaps the block before it`);
    // A gap between two blocks is an area the map says nothing about.
    add(covered, pos);
    if (fields[2] !== "+") add(pos, pos + size);
    if (pos + size > covered) covered = pos + size;
  }
  if (!seenStatus) return refuse("it has no status line");
  add(covered, 1n << 64n);
  return { unfinished };
}

async function archivesChecked() {
  while (pendingArchives.size) await Promise.all([...pendingArchives]);
}

// ---- the program's worker ----------------------------------------------

function startWorker() {
  if (worker) worker.terminate();
  queue = Promise.resolve();
  forgetReadied();
  const embedded = window.quobrantEmbedded;
  if (embedded) {
    const source = new Blob([embedded.workerSource], { type: "text/javascript" });
    worker = new Worker(URL.createObjectURL(source));
  } else {
    worker = new Worker("worker.js");
  }
  workerReady = new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      if (event.data.op === "ready") resolve();
      else if (event.data.op === "failed") reject(new Error(event.data.message));
    };
    worker.onerror = (event) => reject(new Error(event.message || "the program's worker did not start"));
  });
  const wasm = embedded ? base64Bytes(embedded.wasmBase64).buffer : undefined;
  worker.postMessage({ op: "init", wasm }, wasm ? [wasm] : []);
  return workerReady;
}

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The worker does one thing at a time: requests wait their turn here.
let queue = Promise.resolve();
function inTurn(task) {
  const result = queue.then(task);
  queue = result.catch(() => {});
  return result;
}

// One run of the program. onEvent sees every "line" message.
// Resolves with the "done" message.
function runProgram(runDisks, args, onEvent, keep = false, prepared = undefined, sizes = undefined) {
  return inTurn(() => runNow(runDisks, args, onEvent, keep, prepared, sizes));
}

async function runNow(runDisks, args, onEvent, keep, prepared, sizes) {
  await workerReady;
  const id = ++runCounter;
  return new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.id !== undefined && m.id !== id) return;
      if (m.op === "done") resolve(m);
      else if (m.op === "failed") reject(new Error(m.message));
      else if (onEvent) onEvent(m);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new Error(event.message || "the program's worker stopped"));
    };
    worker.postMessage({ op: "run", id, disks: runDisks, args, keep, preloadBytes, prepared, sizes });
  });
}

// ---- the run readied before Restore ------------------------------------

// Once the list of disks is settled (the catalogue read, no archive image
// still with libdsk), the worker makes the run's fresh instance and
// mounts the disks, reading a smaller set into memory, so that Restore
// only starts the program. Every change to the list discards what was
// readied and readies again; the options are the program's command line
// and change nothing of it. One readied run at most, used once.
let readied = null;  // {id, snapshot}

// The disks as a run would be given them: a decoded archive image gets a
// new file, and its map, once libdsk has read it.
function diskSnapshot(list) {
  return list.map((d) => [d, d.file, d.map, d.files]);
}

function sameSnapshot(a, b) {
  return a.length === b.length && a.every((entry, i) => entry.every((v, j) => v === b[i][j]));
}

function forgetReadied() {
  readied = null;
  delete $("restore").dataset.ready;
}

async function readyRun(after) {
  forgetReadied();
  const entry = { id: ++runCounter, snapshot: null };
  readied = entry;
  // For the figures that tests take: when the list last changed.
  $("disk-list").dataset.changedAt = String(performance.now());
  if (worker) worker.postMessage({ op: "discard", id: entry.id });
  await after;
  if (readied !== entry) return;
  if (!disks.length || disks.some((d) => d.state === "checking" || d.refused)) {
    readied = null;
    return;
  }
  const runDisks = disks.slice();
  entry.snapshot = diskSnapshot(runDisks);
  try {
    await inTurn(() => (readied === entry ? prepareNow(entry.id, runDisks) : null));
  } catch (e) {
    if (readied === entry) readied = null;  // the run makes its own
    return;
  }
  if (readied === entry) $("restore").dataset.ready = "true";
}

async function prepareNow(id, runDisks) {
  await workerReady;
  return new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.op === "prepared" && m.id === id) resolve();
      else if (m.op === "failed" && m.id === id) reject(new Error(m.message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new Error(event.message || "the program's worker stopped"));
    };
    worker.postMessage({ op: "prepare", id, disks: runDisks, preloadBytes });
  });
}

// The readied run's id when it was made for exactly these disks.
function takeReadied(runDisks) {
  const found = readied && readied.snapshot && sameSnapshot(readied.snapshot, diskSnapshot(runDisks)) ? readied.id : undefined;
  forgetReadied();
  return found;
}

function workerRequest(message) {
  return inTurn(() => new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.op === "failed") reject(new Error(m.message));
      else if (m.op === message.op) resolve(m);
    };
    worker.postMessage(message);
  }));
}

// The worker's paths (/in/d3/disk3.img) as the person knows them.
function nameImages(text) {
  return text.replace(/\/in\/d(\d+)(\/[^\s:]*)?/g, (all, number) => {
    const disk = disks[Number(number) - 1];
    return disk ? `"${disk.name}" (disk ${number} in the list)` : all;
  }).replace(/--drive A=/g, "").replace(/^quobrant: /, "");
}

// ---- console -----------------------------------------------------------

// Lines are put on the pane once a frame: scrolling to the end after each
// line lays the pane out again each time, and a restore of 100 disks says
// some hundreds of lines.
let pendingLines = [];
let linesFrame = 0;
let progressDue = null;  // the run's tracker, when its bar is behind

function consoleClear() {
  pendingLines = [];
  $("console").textContent = "";
}

function consoleLine(text, stream) {
  pendingLines.push({ text, stream });
  if (!linesFrame) linesFrame = requestAnimationFrame(flushConsole);
}

function flushConsole(frameTime) {
  if (linesFrame) cancelAnimationFrame(linesFrame);
  linesFrame = 0;
  if (progressDue) updateProgress(progressDue);
  progressDue = null;
  if (!pendingLines.length) return;
  const pane = $("console");
  const lines = document.createDocumentFragment();
  for (const { text, stream } of pendingLines) {
    const line = document.createElement("span");
    if (stream === "err") line.className = "stderr";
    line.textContent = text + "\n";
    lines.append(line);
  }
  pendingLines = [];
  pane.append(lines);
  // In a frame the pane is laid out for drawing anyway; the run's last
  // lines, put on at once, scroll in the next frame rather than lay the
  // page out an extra time before the result is shown.
  if (typeof frameTime === "number") pane.scrollTop = pane.scrollHeight;
  else requestAnimationFrame(() => { pane.scrollTop = pane.scrollHeight; });
}

// ---- catalogue check ---------------------------------------------------

let catalogueCheck = 0;

async function checkCatalogue() {
  const mine = ++catalogueCheck;
  listing = null;
  $("set-table").hidden = true;
  if (!disks.length) {
    $("set-summary").textContent = "No disks yet.";
    return;
  }
  $("set-summary").textContent = `Reading the catalogue on disk 1 (${disks[0].name})…`;
  if (disks[0].state === "checking") return;  // checked again once libdsk has read it
  if (disks[0].refused) {
    $("set-summary").textContent = `"${disks[0].name}" cannot be used: ${disks[0].refused}.`;
    return;
  }
  const lines = [];
  let done;
  try {
    done = await runProgram([disks[0]], ["-l"], (m) => { if (m.op === "line") lines.push(m); });
  } catch (e) {
    if (mine === catalogueCheck) $("set-summary").textContent = `Disk 1 could not be read: ${e.message}`;
    return;
  }
  if (mine !== catalogueCheck) return;
  const rows = parseListing(lines.map((l) => l.text));
  if (done.status !== 0 || !rows) {
    const said = lines.map((l) => l.text.trim()).filter(Boolean).map(nameImages);
    const first = disks[0].name;
    const why = said.find((t) => /logged to the floppy/.test(t))
      ? `"${first}" holds no catalogue (RESTINFO or RESTCTRL), so it is not disk 1 of a set. Put the set's first disk at the top of the list.`
      : `"${first}" cannot be read as disk 1: ${said.join(" ") || "the program stopped"}`;
    $("set-summary").textContent = why;
    return;
  }
  let details = [];
  try {
    details = catalogueDetails(await workerRequest({ op: "catalogue", id: ++runCounter, disk: disks[0] }), rows.files.length);
  } catch (e) {
    details = [];
  }
  if (mine !== catalogueCheck) return;
  rows.files.forEach((f) => { f.detail = details[f.number - 1] || null; });
  listing = rows;
  const total = rows.files.reduce((n, f) => n + f.size, 0);
  // A file whose first disk is 0 begins on the disk in the drive: it says
  // nothing of the count.
  const lastFirstDisk = Math.max(0, ...rows.files.map((f) => (f.detail ? f.detail.firstDisk : 0)));
  let disksText = `${disks.length} disk${disks.length === 1 ? "" : "s"} given`;
  if (lastFirstDisk > 0) disksText += `; the last file begins on disk ${lastFirstDisk}, so the set has at least ${lastFirstDisk}`;
  $("set-summary").textContent =
    `Disk 1 (${disks[0].name}) holds a set of ${rows.files.length} file${rows.files.length === 1 ? "" : "s"}, ` +
    `${formatBytes(total)} as stored; ${disksText}.` +
    (lastFirstDisk > disks.length ? ` Some disks are missing: add them before restoring.` : "");
  const body = $("set-table").tBodies[0];
  body.textContent = "";
  for (const f of rows.files) {
    const tr = document.createElement("tr");
    const d = f.detail;
    for (const [text, cls] of [[String(f.number), "num"], [f.path, ""], [formatBytes(f.size), "num"],
                               [d ? formatDosStamp(d.date, d.time) : "", ""], [d && d.firstDisk > 0 ? String(d.firstDisk) : "", "num"],
                               [f.method === "LZW" ? "compressed" : "as it was", ""]]) {
      const td = document.createElement("td");
      td.textContent = text;
      if (cls) td.className = cls;
      tr.append(td);
    }
    body.append(tr);
  }
  $("set-table").hidden = false;
}

// The dates and first disks of the set's files, from the catalogue's own
// bytes (RESTINFO: a 14-byte header, then 144-byte entries with the first
// disk at 2, the date at 140 and the time at 142; RESTCTRL: one file on
// disk 1, dated by the catalogue file itself). Rows are matched to the
// program's listing by number; what the bytes do not hold stays blank.
function catalogueDetails(found, count) {
  if (found.kind === "RESTCTRL") return [{ firstDisk: 1, date: found.date, time: found.time }];
  if (found.kind !== "RESTINFO") return [];
  const view = new DataView(found.bytes.buffer, found.bytes.byteOffset, found.bytes.byteLength);
  const details = [];
  for (let i = 0; i < count && 14 + (i + 1) * 144 <= view.byteLength; i++) {
    const at = 14 + i * 144;
    details.push({ firstDisk: view.getInt16(at + 2, true), date: view.getUint16(at + 140, true), time: view.getUint16(at + 142, true) });
  }
  return details;
}

// The listing that -l prints: a header, "%3d %8ld %4s %s" rows, a rule
// and the totals.
function parseListing(lines) {
  const start = lines.findIndex((l) => /^Num\s+Size\s+Comp\s+Filename/.test(l));
  if (start < 0) return null;
  const files = [];
  for (const line of lines.slice(start + 2)) {
    if (/^---/.test(line)) break;
    const m = /^\s*(\d+)\s+(-?\d+)\s+(\S+)\s(.*)$/.exec(line);
    if (m) files.push({ number: Number(m[1]), size: Number(m[2]), method: m[3], path: m[4] });
  }
  return { files };
}

// ---- restore -----------------------------------------------------------

function options() {
  const args = [];
  if ($("opt-keep-going").checked && hostOptions.has("keep-going")) args.push("--keep-going");
  if ($("opt-salvage").checked && hostOptions.has("salvage")) args.push("--salvage");
  if ($("opt-nd").checked) args.push("-nd");
  const flat = document.querySelector('input[name="layout"]:checked').value === "flat";
  args.push(flat ? "C:\\RESTORED" : "C:");
  return args;
}

// What the run's lines say, file by file.
function newTracker(fileCount) {
  return {
    fileCount,
    current: null,        // {number, target, lines: []}
    started: new Map(),   // number -> {number, target, messages: []}
    order: [],
    expectedDisk: 1,
    insertedPlace: 0,
    refused: [],          // {disk, place}
    cancelled: false,
    lastMessages: [],
    refusedAtStart: [],   // the start-up's own lines: an option or a disk it would not take
    summary: null,        // --keep-going's summary: target name -> why it was not restored
    inSummary: false,
    noRoom: false,        // the space check refused the set
  };
}

const progressLine = /^Restoring file (\d+) of (\d+): (.*) \.\.\. Reading disk (\d+)\.\.\.$/;
const singleProgressLine = /^Restoring to file: (.*) \.\.\. Reading disk (\d+)\.\.\.$/;

function track(tracker, m, diskCount) {
  const text = m.text;
  let match;
  // --keep-going ends with a summary: "Restored N of M files.", then under
  // "Not restored:" a line "  NAME: why" for each file that did not come
  // back whole (a damaged file that --salvage kept among them).
  if (m.stream === "out" && /^Restored \d+ of \d+ files\.$/.test(text)) {
    tracker.summary = new Map();
    return;
  }
  if (tracker.summary && m.stream === "out") {
    if (/^Not restored:$/.test(text)) { tracker.inSummary = true; return; }
    if (tracker.inSummary && (match = /^  (.+?): (.+)$/.exec(text))) { tracker.summary.set(match[1], match[2]); return; }
  }
  if (m.stream === "err" && /^quobrant: --/.test(text)) {
    tracker.refusedAtStart.push(text);
    return;
  }
  if ((match = progressLine.exec(text)) || (match = singleProgressLine.exec(text))) {
    const single = match.length === 3;
    const number = single ? 1 : Number(match[1]);
    const target = single ? match[1] : match[3];
    if (!single) tracker.fileCount = Number(match[2]);
    if (!tracker.started.has(number)) {
      tracker.started.set(number, { number, target, messages: [] });
      tracker.order.push(number);
    }
    tracker.current = tracker.started.get(number);
    tracker.expectedDisk = Number(single ? match[2] : match[4]);
    return;
  }
  if ((match = /^Insert disk number (\d+) in drive/.exec(text))) {
    tracker.expectedDisk = Number(match[1]);
    return;
  }
  if (/^Incorrect disk inserted/.test(text)) {
    tracker.refused.push({ disk: tracker.expectedDisk, place: tracker.insertedPlace });
    return;
  }
  // The key read after this line puts the next disk of the sequence in
  // (the host's rule for a drive with a sequence); after the last one the
  // key is Ctrl-C.
  if (/^Press any key when ready/.test(text)) {
    if (tracker.insertedPlace + 1 < diskCount) tracker.insertedPlace++;
    return;
  }
  if (!text.trim()) return;
  if (/^Operation cancelled/.test(text)) tracker.cancelled = true;
  // The space check ends the run before any file, with status 0.
  if (/^This dataset requires /.test(text)) tracker.noRoom = true;
  tracker.lastMessages.push(text.trim());
  // The program's failure lines, and what the host says on standard error,
  // mark the file in hand; other lines (a summary at the end) do not.
  if (tracker.current && (m.stream === "err" || failureLine.test(text))) tracker.current.messages.push(text.trim());
}

const failureLine = /^(Error|Unable to|Not enough memory|Insufficient memory|Disk may be full|Operation cancelled)/;

function updateProgress(tracker) {
  const count = tracker.fileCount || (listing ? listing.files.length : 0);
  const number = tracker.current ? tracker.current.number : 0;
  const bar = $("progress");
  bar.max = Math.max(count, 1);
  bar.value = Math.max(number - 1, 0);
  const disk = disks[tracker.insertedPlace];
  $("progress-label").textContent = number
    ? `File ${number} of ${count}: ${tracker.current.target}. Disk ${tracker.expectedDisk} wanted; in the drive: ${disk ? disk.name : "none"}.`
    : "Starting…";
}

async function restore() {
  if (!disks.length) return;
  hideProblem();
  await archivesChecked();
  const refused = disks.filter((d) => d.refused);
  if (refused.length) {
    showProblem(refused.map((d) => `"${d.name}" (disk ${disks.indexOf(d) + 1} in the list) cannot be used: ${d.refused}.`).join(" ") +
                " Remove it, or put a readable image of that disk in its place.");
    return;
  }
  $("result").hidden = true;
  $("restore").disabled = true;
  $("stop").hidden = false;
  $("progress-box").hidden = false;
  consoleClear();
  const tracker = newTracker(listing ? listing.files.length : 0);
  updateProgress(tracker);
  const runDisks = disks.slice();
  const prepared = takeReadied(runDisks);
  const args = options();
  let done;
  try {
    done = await runProgram(runDisks, args, (m) => {
      if (m.op !== "line") return;
      consoleLine(nameImages(m.text), m.stream);
      track(tracker, m, runDisks.length);
      progressDue = tracker;
    }, true, prepared, listedSizes());
    flushConsole();
  } catch (e) {
    flushConsole();
    showProblem(`The restore stopped: ${e.message}. The page is still here; the images were only read.`);
    finishRun();
    startWorker();
    return;
  }
  finishRun();
  $("progress").value = $("progress").max;
  $("progress-label").textContent = `Finished after ${tracker.order.length} of ${tracker.fileCount || tracker.order.length} files` +
    ` and ${tracker.insertedPlace + 1} of ${runDisks.length} disks.`;
  // How long the program itself ran, for the figures that tests take.
  $("result").dataset.programSeconds = (done.elapsed / 1000).toFixed(3);
  showResult(done, tracker, runDisks, args[args.length - 1]);
}

// The catalogue's sizes, by the name each file is restored as, so that the
// worker can give each its room at once. A compressed file's listed size
// is what it takes on the disks, not what it comes to: it gets none.
function listedSizes() {
  if (!listing) return [];
  return listing.files.filter((f) => f.size > 0 && f.method !== "LZW")
    .map((f) => ({ name: f.path.split(/[\\/]/).pop(), size: f.size }));
}

function finishRun() {
  $("restore").disabled = disks.length === 0;
  $("stop").hidden = true;
}

function stopRestore() {
  catalogueCheck++;
  startWorker();
  finishRun();
  showProblem("The restore was stopped. Nothing was kept from it.");
}

// ---- problems ----------------------------------------------------------

function hideProblem() {
  $("problem").hidden = true;
  $("problem-actions").textContent = "";
}

function showProblem(text, actions = []) {
  $("problem-text").textContent = text;
  const box = $("problem-actions");
  box.textContent = "";
  for (const [label, action] of actions) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", action);
    box.append(b);
  }
  $("problem").hidden = false;
}

// A missing or wrong disk: the program asked for disk N and none of the
// images it was given from there on was that disk.
function explainMissingDisk(tracker, runDisks) {
  const wanted = tracker.expectedDisk;
  const refusedFor = tracker.refused.filter((r) => r.disk === wanted);
  const names = [...new Set(refusedFor.map((r) => runDisks[r.place] && runDisks[r.place].name).filter(Boolean))];
  const earlier = tracker.refused.filter((r) => r.disk !== wanted).map((r) => `"${runDisks[r.place].name}" was offered for disk ${r.disk} and was not it`);
  let text = `Disk ${wanted} of the set is missing: the program asked for disk ${wanted}, and `;
  text += names.length ? `${names.map((n) => `"${n}"`).join(", ")} ${names.length === 1 ? "is" : "are"} not disk ${wanted}.` :
    "there was no image left in the list to give it.";
  if (earlier.length) text += ` Earlier, ${earlier.join("; ")}: the images may be out of order.`;
  text += " Add the image of that disk, or put the list in the set's order, and restore again.";
  const place = refusedFor.length ? refusedFor[0].place : runDisks.length;
  return { text, place, wanted };
}

function offerAddDisk(place, wanted) {
  const input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.addEventListener("change", async () => {
    const { found, paired, orphans } = await takeEntries([...input.files].map((file) => ({ path: file.name, file })));
    disks.splice(Math.min(place, disks.length), 0, ...found);
    $("disks-note").textContent = `${found.map((d) => d.name).join(", ")} added as disk ${place + 1}.` +
      (paired.length ? ` Rescue maps kept with their images: ${paired.map(([map, image]) => `${map} with ${image}`).join(", ")}.` : "");
    renderDisks();
    readyRun(checkCatalogue());
    if (orphans.length) showProblem(orphanMapsText(orphans));
    else restore();
  });
  input.click();
}

// ---- result ------------------------------------------------------------

// A DOS path as the file it names, as the layer resolves one
// (src/dos/dos_path.cpp): "\" and "/" both part names, empty names and
// "." are dropped, ".." goes up and stops at the root, and the drive goes.
// So C:\..\..\TMP\EVIL.TXT is the file TMP/EVIL.TXT of the
// destination, where the program put it.
function resolvedPath(dosPath) {
  const names = [];
  for (const name of dosPath.replace(/^[A-Za-z]:/, "").split(/[\\/]/)) {
    if (!name || name === ".") continue;
    if (name === "..") names.pop();
    else names.push(name);
  }
  return names.join("/");
}

// Names compared as DOS compares them: ASCII letters without regard to case.
const sameName = (path) => path.replace(/[a-z]/g, (c) => c.toUpperCase());

// The target that the program names a catalogue file by, when no line of
// the run named it: the destination's drive and the stored folders, or the
// one folder given, then the stored name (as src/driver/naming.cpp forms it).
function expectedTarget(storedPath, destination) {
  const withoutDrive = storedPath.replace(/^[A-Za-z]:/, "");
  if (/^[A-Za-z]:$/.test(destination)) return destination + withoutDrive;
  return `${destination}\\${withoutDrive.split(/[\\/]/).pop()}`;
}

// Each file of the catalogue gets one word: restored, damaged, failed or
// not reached, and one row, whatever its stored name. A file counts as
// whole only when the program finished it (dated it and wrote no more:
// see the worker's collectOutput) and said nothing against it: with
// --keep-going its summary names each file that did not come back whole;
// without it, the run ends at the first failure, and a failure said after
// the last file begun was finished belongs to the file after it, which
// failed before its first line (a folder or file that could not be made,
// a size or method refused).
function fileResults(done, tracker, destination) {
  const outputs = new Map(done.files.map((f) => [sameName(f.path), f]));
  const outputOf = (target) => outputs.get(sameName(resolvedPath(target))) || null;
  const count = listing ? listing.files.length : tracker.fileCount;
  // With a summary the status says whether every file came back; the
  // summary says which did not.
  const endedWell = (done.status === 0 || tracker.summary !== null) && !tracker.cancelled && !done.crashed;
  const stop = stopAfterLast(tracker, outputOf, endedWell, count);
  const rows = [];
  const claimed = new Set();
  for (let number = 1; number <= count; number++) {
    const started = tracker.started.get(number);
    const catalogued = listing ? listing.files.find((f) => f.number === number) : null;
    const target = started ? started.target : (catalogued ? expectedTarget(catalogued.path, destination) : null);
    const output = started ? outputOf(started.target) : null;
    if (output) claimed.add(output.path);
    const messages = started && started !== stop.finishedLast ? started.messages : [];
    const isLast = started !== undefined && number === stop.lastNumber;
    const { state, note } = started ? startedState(tracker, started, output, messages, isLast && !endedWell)
      : unstartedState(tracker, target, number === stop.nextNumber ? stop.said : null, endedWell);
    rows.push({ number, name: target ? resolvedPath(target) || target : `file ${number}`, output, state, note });
  }
  // A file that no catalogue entry's target names: shown, never counted
  // as one of the set's files restored.
  for (const f of done.files) {
    if (!claimed.has(f.path)) rows.push({ number: 0, name: f.path, output: f, state: "damaged", note: "written under a name that no file of the set has" });
  }
  return rows;
}

// Where a run without a summary stopped: the last file begun and, when the
// program had finished it, the file after it in the catalogue, which what
// was said after belongs to ({lastNumber, finishedLast, nextNumber, said}).
function stopAfterLast(tracker, outputOf, endedWell, count) {
  const lastNumber = tracker.order.length ? tracker.order[tracker.order.length - 1] : 0;
  const last = tracker.started.get(lastNumber);
  const output = last ? outputOf(last.target) : null;
  const stop = { lastNumber, finishedLast: null, nextNumber: 0, said: [] };
  if (tracker.summary || endedWell || !output || !output.finished) return stop;
  stop.finishedLast = last;
  stop.said = last.messages;
  if (stop.said.length) {
    const numbers = listing ? listing.files.map((f) => f.number) : Array.from({ length: count }, (_, i) => i + 1);
    stop.nextNumber = numbers.find((n) => n > lastNumber) || 0;
  }
  return stop;
}

// A file whose first line the run printed. stoppedInIt: the run ended, not
// well, while it was the file in hand.
function startedState(tracker, started, output, messages, stoppedInIt) {
  const whole = output !== null && output.finished;
  const unfinished = output ? "the program did not finish it" : "no file was written";
  if (tracker.summary) {
    const why = tracker.summary.get(started.target);
    if (why !== undefined) return { state: output ? "damaged" : "failed", note: why };
    return whole ? { state: "restored", note: "" } : { state: output ? "damaged" : "failed", note: unfinished };
  }
  if (messages.length || (stoppedInIt && !whole)) {
    return { state: output ? "damaged" : "failed", note: messages.join(" ") || "the run stopped while it was restored" };
  }
  return whole ? { state: "restored", note: "" } : { state: output ? "damaged" : "failed", note: unfinished };
}

// A file the run printed no line for: named in the summary, failed before
// its first line (said: what the program said), or never reached.
function unstartedState(tracker, target, said, endedWell) {
  const why = tracker.summary && target ? tracker.summary.get(target) : undefined;
  if (why !== undefined) return { state: "failed", note: why };
  if (said) return { state: "failed", note: said.join(" ") };
  const note = tracker.noRoom ? "the set needs more room than the destination has"
    : endedWell ? "not restored (skipped)" : "not reached: the run stopped before it";
  return { state: "missed", note };
}

const stateWords = { restored: "Restored", damaged: "Damaged or incomplete", failed: "Failed", missed: "Not restored" };

function showResult(done, tracker, runDisks, destination) {
  const salvage = $("opt-salvage").checked && hostOptions.has("salvage");
  const rows = fileResults(done, tracker, destination);
  const zipped = rows.filter((r) => r.output && (r.state === "restored" || (r.state === "damaged" && salvage)));
  lastResult = { id: done.id, rows, zipped, done, log: [...$("console").childNodes].map((n) => n.textContent).join("") };
  const counts = {};
  for (const r of rows) counts[r.state] = (counts[r.state] || 0) + 1;
  const parts = [`${counts.restored || 0} of ${rows.length} files restored`];
  if (counts.damaged) parts.push(`${counts.damaged} damaged or incomplete${salvage ? " (in the zip, marked in its report)" : " (left out of the zip)"}`);
  if (counts.failed) parts.push(`${counts.failed} failed`);
  if (counts.missed) parts.push(`${counts.missed} not restored`);
  $("result-summary").textContent = parts.join(", ") + ".";

  if (tracker.refusedAtStart.length) {
    showProblem(`The restore did not start: ${tracker.refusedAtStart.map(nameImages).join(" ")}`);
  } else if (tracker.cancelled) {
    const missing = explainMissingDisk(tracker, runDisks);
    showProblem(missing.text, [[`Add disk ${missing.wanted}'s image and go on…`, () => offerAddDisk(missing.place, missing.wanted)]]);
  } else if (done.crashed) {
    showProblem(`The program stopped on a fault while reading the disks (${done.crashed}). The files it had finished are below.`);
  } else if (!rows.every((r) => r.state === "restored")) {
    const last = tracker.lastMessages.filter((t) => !/^Operation cancelled/.test(t)).map(nameImages);
    const lost = runDisks.filter((d) => d.unreadable || unrescuedBytes(d)).map((d) => d.unreadable
      ? `"${d.name}" (disk ${runDisks.indexOf(d) + 1} in the list) has ${d.unreadable} sector${d.unreadable === 1 ? "" : "s"} ` +
        "that could not be read when it was imaged."
      : `"${d.name}" (disk ${runDisks.indexOf(d) + 1} in the list) came with a rescue map that marks ` +
        `${formatBytes(unrescuedBytes(d))} as not rescued.`);
    showProblem(`Not every file came back. ${last.length ? "The program said: " + last.join(" ") : ""}` +
                (lost.length ? ` ${lost.join(" ")}` : ""));
  }

  const body = $("result-table").tBodies[0];
  body.textContent = "";
  for (const r of rows) {
    const tr = document.createElement("tr");
    tr.className = `state-${r.state}`;
    const cells = [
      [r.name, ""],
      [r.output ? formatBytes(r.output.size) : "", "num"],
      [r.output ? formatDosStamp(r.output.date, r.output.time) : "", ""],
      [stateWords[r.state] + (r.note ? `: ${r.note}` : ""), "state"],
    ];
    for (const [text, cls] of cells) {
      const td = document.createElement("td");
      td.textContent = text;
      if (cls) td.className = cls;
      tr.append(td);
    }
    const td = document.createElement("td");
    if (r.output) {
      const buttons = document.createElement("span");
      buttons.className = "row-buttons";
      const button = (text, action) => {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = text;
        b.setAttribute("aria-label", `${text}: ${r.name}`);
        b.addEventListener("click", action);
        buttons.append(b);
      };
      button(r.state === "restored" ? "Download" : "Download what was read", () => downloadOne(r.output.path));
      button("Zip with its date", () => downloadOneZipped(r.output.path));
      td.append(buttons);
    }
    tr.append(td);
    body.append(tr);
  }
  $("download-zip").disabled = zipped.length === 0;
  $("result").hidden = false;
  $("result-heading").focus();
}

function report() {
  const lines = ["quobrant, web edition: what became of each file", ""];
  for (const r of lastResult.rows) lines.push(`${stateWords[r.state].padEnd(22)} ${r.name}${r.note ? "  (" + r.note + ")" : ""}`);
  lines.push("", "The program's own lines:", "", lastResult.log);
  return lines.join("\r\n");
}

async function downloadZip() {
  const button = $("download-zip");
  button.disabled = true;
  const label = button.textContent;
  button.textContent = "Making the zip file…";
  try {
    const paths = lastResult.zipped.map((r) => r.output.path);
    const withReport = lastResult.rows.some((r) => r.state !== "restored");
    const m = await workerRequest({ op: "zip", id: lastResult.id, paths, report: withReport ? report() : null });
    save(m.blob, "restored.zip");
  } catch (e) {
    showProblem(`The zip file could not be made: ${e.message}`);
  } finally {
    button.textContent = label;
    button.disabled = false;
  }
}

// One file as it was restored. A browser dates the file it saves with the
// moment of the download, whatever it is told: the file is handed over as
// a File of its DOS date and time all the same (local time, as DOS keeps
// it), for whatever reads that, and "Zip with its date" gives it in a zip
// of its own, whose entry carries the stamp for any unzip tool to set.
async function downloadOne(path) {
  try {
    const m = await workerRequest({ op: "file", id: lastResult.id, path });
    const name = path.split("/").pop();
    save(new File([m.blob], name, { lastModified: dosStampTime(m.date, m.time) }), name);
  } catch (e) {
    showProblem(`${path} could not be saved: ${e.message}`);
  }
}

async function downloadOneZipped(path) {
  try {
    const m = await workerRequest({ op: "zip", id: lastResult.id, paths: [path], single: true });
    save(m.blob, `${path.split("/").pop()}.zip`);
  } catch (e) {
    showProblem(`${path} could not be saved: ${e.message}`);
  }
}

// A DOS stamp as a moment of the browser's own clock, read as local time.
function dosStampTime(date, time) {
  return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2).getTime();
}

function save(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// ---- formatting --------------------------------------------------------

function formatBytes(n) {
  return `${n.toLocaleString("en")} byte${n === 1 ? "" : "s"}`;
}

function formatDosStamp(date, time) {
  const pad = (v) => String(v).padStart(2, "0");
  return `${1980 + (date >> 9)}-${pad((date >> 5) & 15)}-${pad(date & 31)} ` +
         `${pad(time >> 11)}:${pad((time >> 5) & 63)}:${pad((time & 31) * 2)}`;
}

// ---- start -------------------------------------------------------------

async function learnHostOptions() {
  const lines = [];
  try {
    await runProgram([], ["--help"], (m) => { if (m.op === "line") lines.push(m.text); });
  } catch (e) {
    return;
  }
  for (const line of lines) {
    const m = /^\s*--([a-z][a-z-]*)/.exec(line);
    if (m) hostOptions.add(m[1]);
  }
  const missing = [["keep-going", "opt-keep-going"], ["salvage", "opt-salvage"]].filter(([name]) => !hostOptions.has(name));
  for (const [, id] of missing) $(id).disabled = true;
  if (missing.length) {
    $("options-note").textContent = `This build of the program has no ${missing.map(([n]) => `--${n}`).join(" or ")}: it stops at the first damage.`;
  }
}

function setUp() {
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    addEntries(await entriesFromDrop(e.dataTransfer));
  });
  for (const id of ["pick-files", "pick-folder"]) {
    $(id).addEventListener("change", (e) => {
      addEntries([...e.target.files].map((file) => ({ path: file.webkitRelativePath || file.name, file })));
      e.target.value = "";
    });
  }
  $("sort-disks").addEventListener("click", () => {
    sortDisks();
    $("disks-note").textContent = "The disks are in name order.";
    disksChanged();
  });
  $("clear-disks").addEventListener("click", () => { disks = []; $("disks-note").textContent = "All disks removed."; disksChanged(); });
  $("restore").addEventListener("click", restore);
  $("stop").addEventListener("click", stopRestore);
  $("download-zip").addEventListener("click", downloadZip);
  startArchiveWorker();
  startWorker().then(learnHostOptions).catch((e) => showProblem(`The program could not be loaded: ${e.message}`));
}

setUp();
