// The program's worker: runs quobrant, built for the browser, once per
// request, on a fresh instance of the module (a run ends the process, as
// on a host), with the dropped images mounted read-only and the
// destination in memory.
//
// Requests from the page:
//   {op: "init", wasm?: ArrayBuffer}      the module's bytes (else fetched)
//   {op: "prepare", id, disks, preloadBytes}
//                                         readies a run for these disks (see
//                                         prepare); answered "prepared"
//   {op: "discard", id}                   drops a readied run older than id
//   {op: "run", id, disks, args, keep, preloadBytes, prepared?, sizes?}
//                                         one run of the program (keep: its
//                                         files stay for "zip" and "file";
//                                         preloadBytes: see mountDisks;
//                                         prepared: the id of the readied
//                                         run for the same disks; sizes:
//                                         [{name, size}], the catalogue's
//                                         files, see growByDoubling)
//   {op: "catalogue", id, disk, mostBytes}
//                                         disk 1's catalogue file, its first
//                                         mostBytes at least
//   {op: "survey", id, image?, folder?, map?, imageBytes?}
//                                         what the program makes of an
//                                         image (a File), or of a folder of
//                                         KryoFlux streams ({name, files}),
//                                         as a drive, and
//                                         which disk of a set it holds, or
//                                         of a rescue map (a File) beside a
//                                         raw image of imageBytes
//   {op: "zip", id, paths, report} / {op: "file", id, path}
//   {op: "bag", id}                       the restore's bag, zipped (see bag)
// Answers: "ready", "prepared", "line", "done", "catalogue", "survey",
// "zip", "file", "bag", "failed".
//
// A restore run with --bag (the page gives it) makes /out a BagIt bag: the
// restored files lie in /out/data, the drive's root, and the program
// writes its tag files beside it at the end (the run's report as
// quobrant-report.json, the SHA-256 of every payload file in
// manifest-sha256.txt). Those are the run's record: the zip's report and
// manifest, the result's SHA-256 column and the bag's download all come
// from them, so no restored byte is hashed here a second time.
//
// The source disks come as {kind: "image", name, file, decoded?, map?} or
// {kind: "folder", name, files: [{path, file}], flux?} (flux: a folder of
// KryoFlux streams, one disk); decoded says that file
// holds the raw sectors that the archive worker read from an archive image
// with libdsk; map (a Blob) is a GNU ddrescue map for the image (the one
// that came with a raw image, or the archive worker's for the sectors that
// libdsk could not read), which a run gives the program with --map. Every
// other image is given to the program as it came: the program reads the
// formats it knows itself, as on the command line. Images are mounted with
// WORKERFS, which reads a File's bytes only when the program reads them,
// so a set of hundreds of images is never held in memory twice (a smaller
// set is read into memory first, which is faster: see mountDisks).
"use strict";

if (typeof createQuobrant === "undefined") importScripts("quobrant.js");
if (typeof fflate === "undefined") importScripts("vendor/fflate.js");
if (typeof makeZip === "undefined") importScripts("zip.js");

let compiled = null;  // WebAssembly.Module, compiled once
let lastRun = null;   // {id, files: Map(path -> {data, date, time}), dirs, record}
let readied = null;   // a run made ready before it was asked for: see prepare
let staleBefore = 0;  // a readied run older than this is not wanted
let programMemory = null;  // the latest instance's heap (WebAssembly.Memory)

// The program's bytes are code page 437; the console pane shows them as
// such. Below 80h they are ASCII (the bell and other controls are dropped).
const cp437High =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
  "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

function lineDecoder(stream) {
  let bytes = [];
  const flush = () => {
    let text = "";
    for (const b of bytes) {
      if (b >= 0x80) text += cp437High[b - 0x80];
      else if (b >= 0x20 || b === 9) text += String.fromCharCode(b);
    }
    bytes = [];
    postMessage({ op: "line", stream, text });
  };
  return {
    put(code) {
      if (code === null) { if (bytes.length) flush(); return; }
      const b = code & 0xff;
      if (b === 10) flush();
      else if (b !== 13) bytes.push(b);
    },
    end() { if (bytes.length) flush(); },
  };
}

async function init(wasm) {
  const bytes = wasm || await (await fetch("quobrant.wasm")).arrayBuffer();
  compiled = await WebAssembly.compile(bytes);
  postMessage({ op: "ready" });
}

async function instance(out, err) {
  const mod = await createQuobrant({
    noInitialRun: true,
    instantiateWasm(imports, success) {
      WebAssembly.instantiate(compiled, imports).then((made) => {
        programMemory = Object.values(made.exports).find((e) => e instanceof WebAssembly.Memory) || null;
        success(made, compiled);
      });
      return {};
    },
    preRun: [(mod) => {
      mod.FS.init(() => null, out.put, err.put);
    }],
    print() {},
    printErr() {},
  });
  keepFilesAsBytes(mod.MEMFS);
  return mod;
}

// MEMFS keeps a file whose first write is the whole file so far as a
// slice of the program's heap, which is an Int8Array: its bytes from 80h
// up read as negative numbers. A later write that fits keeps it so, and
// only a file that grows past its first write gets a Uint8Array; so a
// file of up to one write (64000 bytes, as the program copies) reached
// the zip's deflater as numbers below zero, and came out of it as
// nothing. Each write here leaves the file's storage a Uint8Array over
// the same bytes, so that no reader of a restored file ever meets
// another kind.
//
// A write also clears the mark that the program's dating of the file
// sets (src/dos/web/host_time.js): a file dated and not written since is
// one the program finished (see collectOutput).
function keepFilesAsBytes(MEMFS) {
  const stream = MEMFS.ops_table.file.stream;
  const write = stream.write;
  stream.write = (open, buffer, offset, length, position, canOwn) => {
    const written = write(open, buffer, offset, length, position, canOwn);
    const node = open.node;
    if (node.contents && !(node.contents instanceof Uint8Array)) node.contents = ownBytes(node.contents);
    node.stampedByProgram = false;
    return written;
  };
}

// Bytes as a Uint8Array: the same memory when the view is the whole of a
// buffer of its own (MEMFS's slice), else a copy, so that no file is ever
// a view into the program's heap, which the next run's work would change.
function ownBytes(view) {
  if (view.byteOffset === 0 && view.byteLength === view.buffer.byteLength) return new Uint8Array(view.buffer);
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice();
}

// The source disks under /in, one folder each (d1, d2, ...), so that
// equal names in two disk folders never meet. Returns the --drive paths
// and, with withMaps, each disk's map path (or null): an image's map lies
// beside it as its own name with ".map" added, which no image's name can
// be, since the image is the folder's only other file.
//
// A set of up to preloadBytes is read into memory first, all its files at
// once (the browser reads them side by side, several times faster than
// one by one), and each is held once, as the program's file. A larger set
// is mounted with WORKERFS and read only as the program reads it. A flux
// image (an SCP or HFE file, a folder of KryoFlux streams) is always read
// so: it holds some 20 to 80 MB for a floppy's 1.44 MB, of which the
// program reads a track at a time, and only the tracks it needs.
const defaultPreloadBytes = 320 << 20;

// What the worker has held of the dropped files, for the tests of the
// page's memory: wholeBytes read whole into memory before a run, and the
// most bytes of them held at once through WORKERFS's windows.
self.quobrantHeld = { wholeBytes: 0, mostWindowBytes: 0, heapBytes: 0 };

async function mountDisks(FS, WORKERFS, disks, { preloadBytes = defaultPreloadBytes, withMaps = false } = {}) {
  const groups = [];  // each disk's folder and its files: {folder, image, flux, blobs: [{name, data}]}
  const maps = [];
  const originals = [];  // a decoded image's file as the person gave it, for the run's record
  const paths = disks.map((disk, index) => {
    const folder = `d${index + 1}`;
    const group = { folder, image: disk.kind === "image", flux: disk.kind === "folder" && disk.flux === true, blobs: [] };
    groups.push(group);
    maps.push(null);
    originals.push(null);
    if (disk.kind === "image") {
      // An archive image that the archive worker decoded is handed over as
      // its raw sectors: a name of a raw image, so that the program, which
      // takes a ".cfi" file for a CFI image, reads it so.
      const name = safeName(disk.decoded ? `${disk.name}.img` : disk.name);
      group.blobs.push({ name, data: disk.file });
      if (withMaps && disk.map) {
        group.blobs.push({ name: `${name}.map`, data: disk.map });
        maps[index] = `/in/${folder}/${name}.map`;
      }
      // The file that the archive worker decoded, beside its sectors: the
      // program's record describes it (--decoded-from), hashing it itself.
      if (withMaps && disk.decoded && disk.original) {
        const given = safeName(disk.name);
        group.blobs.push({ name: given, data: disk.original });
        originals[index] = `/in/${folder}/${given}`;
      }
      return `/in/${folder}/${name}`;
    }
    for (const entry of disk.files) {
      const parts = entry.path.split("/").filter((p) => p && p !== "." && p !== "..").map(safeName);
      if (parts.length) group.blobs.push({ name: parts.join("/"), data: entry.file });
    }
    if (!disk.files.length) group.blobs.push({ name: ".empty", data: new Blob([]) });
    return `/in/${folder}`;
  });
  FS.mkdir("/in");
  // WORKERFS answers "not permitted" when asked whether a name is a
  // symbolic link, and realpath(3) takes that for a failure. Its files
  // are never links: without the operation FS says so (EINVAL).
  delete WORKERFS.node_ops.readlink;
  WORKERFS.stream_ops.read = readThroughWindows(WORKERFS);
  const total = groups.reduce((n, g) => n + g.blobs.reduce((m, b) => m + b.data.size, 0), 0);
  if (total > preloadBytes) {
    mountStreamed(FS, WORKERFS, "/in", groups.flatMap((g) => g.blobs.map((b) => ({ name: `${g.folder}/${b.name}`, data: b.data }))));
    return { paths, maps, originals };
  }
  await Promise.all(groups.map(async (g) => {
    // An image's own file comes first in its folder, before its map.
    if (g.image && await isFluxImage(g.blobs[0].data)) g.flux = true;
  }));
  const preloaded = groups.filter((g) => !g.flux);
  const contents = await Promise.all(preloaded.map((g) => Promise.all(g.blobs.map((b) => b.data.arrayBuffer()))));
  preloaded.forEach((g, i) => {
    g.blobs.forEach(({ name, data }, j) => {
      const parts = `${g.folder}/${name}`.split("/");
      let dir = "/in";
      for (const part of parts.slice(0, -1)) {
        dir += `/${part}`;
        if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
      }
      const node = FS.createDataFile(dir, parts[parts.length - 1], new Uint8Array(contents[i][j]), true, false, true);
      node.timestamp = hostTime(data.lastModified || Date.now());
      self.quobrantHeld.wholeBytes += data.size;
    });
  });
  for (const g of groups.filter((f) => f.flux)) {
    FS.mkdir(`/in/${g.folder}`);
    mountStreamed(FS, WORKERFS, `/in/${g.folder}`, g.blobs);
  }
  return { paths, maps, originals };
}

// The files mounted at dir with WORKERFS, read as the program reads them.
function mountStreamed(FS, WORKERFS, dir, blobs) {
  FS.mount(WORKERFS, { blobs }, dir);
  for (const { name, data } of blobs) {
    FS.lookupPath(`${dir}/${name}`).node.timestamp = hostTime(data.lastModified || Date.now());
  }
}

// Whether the file begins as a flux image: SCP's "SCP", HFE's
// "HXCPICFE" or "HXCHFEV3". The program's readers decide what it is; this
// only keeps such a file from being read whole.
const fluxSignatures = ["SCP", "HXCPICFE", "HXCHFEV3"];

async function isFluxImage(blob) {
  const head = new Uint8Array(await blob.slice(0, 8).arrayBuffer());
  const text = String.fromCharCode(...head);
  return fluxSignatures.some((signature) => text.startsWith(signature));
}

// Each read of a dropped File costs the worker a round trip to the
// browser (some milliseconds, whatever its size), and the program reads in
// DOS-sized pieces: 512-byte sectors, 64000-byte blocks. So WORKERFS reads
// aligned windows of 4 MiB (a floppy's file whole) and serves the pieces
// from the last two; the images are still read only as the program needs
// them, and never held whole.
const windowBytes = 4 << 20;

function readThroughWindows(WORKERFS) {
  let windows = [];  // most recent first: {node, start, bytes}
  const windowAt = (node, at) => {
    let found = windows.find((w) => w.node === node && at >= w.start && at < w.start + w.bytes.length);
    if (!found) {
      const start = at - (at % windowBytes);
      const end = Math.min(node.size, start + windowBytes);
      found = { node, start, bytes: new Uint8Array(WORKERFS.reader.readAsArrayBuffer(node.contents.slice(start, end))) };
      if (found.bytes.length !== end - start) throw new Error("a dropped file changed while it was read");
    }
    windows = [found, ...windows.filter((w) => w !== found)].slice(0, 2);
    const held = windows.reduce((n, w) => n + w.bytes.length, 0);
    self.quobrantHeld.mostWindowBytes = Math.max(self.quobrantHeld.mostWindowBytes, held);
    return found;
  };
  return (stream, buffer, offset, length, position) => {
    const node = stream.node;
    const end = Math.min(node.size, position + length);
    let done = 0;
    while (position + done < end) {
      const at = position + done;
      const w = windowAt(node, at);
      const count = Math.min(end - at, w.start + w.bytes.length - at);
      buffer.set(w.bytes.subarray(at - w.start, at - w.start + count), offset + done);
      done += count;
    }
    return done;
  };
}

// A restored file grows in MEMFS as the program writes it. MEMFS grows a
// file past 1 MiB by an eighth at a time, copying it whole at each step
// (a 4 MiB file is copied some 30 MiB over); doubling copies it at most
// twice over. Better still, a file whose size the page knows from the
// catalogue (one stored as it was) is given that room at once (expected:
// upper-case name -> bytes, the largest of that name), so that it is
// neither copied as it grows nor trimmed after: a hint of room only, since
// a file may come out shorter (trimFiles trims it) or longer (it doubles
// from there).
//
// The room given on the catalogue's word comes out of a budget of the
// set's own size (budget.left, in bytes): files stored as they were hold
// no more than the disks do, so a sound catalogue never runs out of it,
// and a damaged or hostile one that lists sizes far beyond its disks gets
// no more than that, and its files double as they grow.
function growByDoubling(MEMFS, expected = new Map(), budget = { left: 0 }) {
  MEMFS.expandFileStorage = (node, wanted) => {
    const had = node.contents ? node.contents.length : 0;
    if (had >= wanted) return;
    const listed = expected.get(String(node.name).toUpperCase()) || 0;
    const doubled = Math.max(wanted, had * 2, 256);
    const hinted = listed >= wanted && had < listed && listed - had <= budget.left;
    let contents;
    try {
      contents = new Uint8Array(hinted ? listed : doubled);
      if (hinted) budget.left -= listed - had;
    } catch (e) {
      contents = new Uint8Array(doubled);
    }
    if (node.usedBytes > 0) contents.set(node.contents.subarray(0, node.usedBytes), 0);
    node.contents = contents;
  };
}

// A name as one path component: no separators, nothing the file system
// would take for a folder of its own.
function safeName(name) {
  const cleaned = String(name).replace(/[/\\]/g, "_").replaceAll("\0", "_");
  return cleaned === "." || cleaned === ".." || cleaned === "" ? "_" : cleaned;
}

// Every file that the run left in /out, with the DOS date and time that
// the program gave it (the browser host keeps times in UTC, so the fields
// are the stamp's own), and whether the program finished it: dated it and
// wrote nothing after, which it does only once a file is whole (or, with
// --salvage, kept as far as it could be read, which its summary says). A
// file with room to spare is a view of its bytes here; trimFiles copies it
// to its size once the result is on its way.
function collectOutput(FS, root) {
  const files = new Map();
  const dirs = [];
  const walk = (dir, prefix) => {
    for (const name of FS.readdir(dir)) {
      if (name === "." || name === "..") continue;
      const full = `${dir}/${name}`;
      const rel = prefix ? `${prefix}/${name}` : name;
      const stat = FS.stat(full);
      if (FS.isDir(stat.mode)) {
        dirs.push(rel);
        walk(full, rel);
      } else if (FS.isFile(stat.mode)) {
        const node = FS.lookupPath(full).node;
        const data = !node.contents ? new Uint8Array(0)
          : (node.contents instanceof Uint8Array ? node.contents : ownBytes(node.contents)).subarray(0, node.usedBytes);
        node.contents = null;
        files.set(rel, { data, finished: node.stampedByProgram === true, ...dosStamp(node.timestamp) });
      }
    }
  };
  walk(root, "");
  return { files, dirs };
}

// The most that the program's heap has grown to, after a run or a survey.
function noteHeap() {
  if (programMemory) self.quobrantHeld.heapBytes = Math.max(self.quobrantHeld.heapBytes, programMemory.buffer.byteLength);
}

// The program writes each file as NAME.partial (or NAME.partial2 and on)
// beside its name and renames it when it is whole and dated; a run that
// ends normally leaves none. After a crash the one it was writing is
// still there: it is no restored file, and it goes, as the command line's
// fatal signals take it.
function dropUnfinished(files) {
  for (const path of [...files.keys()]) {
    if (/\.partial\d*$/.test(path)) files.delete(path);
  }
}

// Each file held as its own bytes, the room it grew into let go.
function trimFiles(files) {
  for (const f of files.values()) {
    if (f.data.byteLength !== f.data.buffer.byteLength) f.data = f.data.slice();
  }
}

// The browser host's file times (src/dos/web/host_time.js) count
// two-second steps from 1980-01-01 00:00:00, in no time zone, so that
// every DOS stamp fits its 32-bit time and comes back as it was set. A
// node's timestamp holds the steps as milliseconds of host time.
const hostEpoch = Date.UTC(1980, 0, 1);

function dosStamp(timestamp) {
  const d = new Date(hostEpoch + Math.floor(timestamp / 1000) * 2000);
  return packStamp(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(),
                   d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds());
}

function packStamp(year, month, day, hours, minutes, seconds) {
  if (year < 1980) return { date: (1 << 5) | 1, time: 0 };
  if (year > 2107) return { date: (127 << 9) | (12 << 5) | 31, time: (23 << 11) | (59 << 5) | 29 };
  return { date: ((year - 1980) << 9) | (month << 5) | day, time: (hours << 11) | (minutes << 5) | (seconds >> 1) };
}

// A dropped file's time on the host's scale: its modification time in the
// browser's own zone, as DOS, which keeps local time, would have it.
function hostTime(lastModified) {
  const d = new Date(lastModified);
  const fields = Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds());
  return Math.floor((fields - hostEpoch) / 2000) * 1000;
}

// A fresh instance with the disks mounted and /out made: all of a run but
// the program's own work.
async function readyInstance({ disks, preloadBytes }) {
  const out = lineDecoder("out");
  const err = lineDecoder("err");
  const mod = await instance(out, err);
  const { FS, MEMFS, WORKERFS } = mod;
  const expected = new Map();
  const setBytes = disks.reduce((n, disk) => n + (disk.kind === "image" ? disk.file.size
    : disk.files.reduce((m, entry) => m + entry.file.size, 0)), 0);
  growByDoubling(MEMFS, expected, { left: setBytes });
  const { paths, maps, originals } = await mountDisks(FS, WORKERFS, disks, { preloadBytes, withMaps: true });
  FS.mkdir("/out");
  return { mod, out, err, paths, maps, originals, expected, disks };
}

// The page readies the run for its list of disks as soon as the list is
// settled, so that Restore only starts the program. The instance is still
// one run's: it is used once, and a new list, a run or Stop (which ends
// the worker) throws it away. Only one is ever held, and a smaller set's
// files are held in it once, as the program's files (warmUp's instance is
// gone before it is made).
async function prepare(request) {
  readied = null;
  await warmUp(request);
  const ready = await readyInstance(request);
  if (request.id >= staleBefore) readied = { id: request.id, ...ready };
  postMessage({ op: "prepared", id: request.id });
}

// The browser compiles the program's code as it is first called, to a
// quick form, and compiles it again for speed only once it has run a
// while: a first restore on the page ran at about half speed (a small
// set's whole restore in code that had only ever listed a catalogue). So
// the readying first restores disk 1 alone on an instance of its own,
// its lines and files thrown away (the run ends at the request for disk
// 2), which brings the restore's code on; three times, as the browser
// takes a function to its fast form only after several calls (one round
// left a small set's restore at some 16 ms in the program, three at some
// 14). Disk 1 is read for it through WORKERFS, a window at a time, and
// let go with each instance.
async function warmUp({ disks }) {
  for (let round = 0; round < warmUpRounds; ++round) await warmUpOnce(disks);
}

const warmUpRounds = 3;

async function warmUpOnce(disks) {
  const quiet = { put() {}, end() {} };
  const mod = await instance(quiet, quiet);
  growByDoubling(mod.MEMFS);
  const { paths: [path] } = await mountDisks(mod.FS, mod.WORKERFS, [disks[0]], { preloadBytes: 0 });
  mod.FS.mkdir("/out");
  try {
    mod.callMain(["--drive", `A=${path}`, "--drive", "C=/out", "C:"]);
  } catch (e) {
    // What the program makes of disk 1 is the real run's to say.
  }
}

function discard({ id }) {
  staleBefore = Math.max(staleBefore, id);
  if (readied && readied.id < id) readied = null;
}

async function run(request) {
  const { id, args, keep, prepared, sizes = [] } = request;
  let ready = readied && prepared !== undefined && readied.id === prepared ? readied : null;
  // A restore uses the readied run or, made for other disks, drops it; a
  // listing of disk 1 leaves it be.
  if (ready || keep) readied = null;
  if (!ready) ready = await readyInstance(request);
  const { mod, out, err, paths, maps, originals, expected, disks } = ready;
  const { FS } = mod;
  for (const { name, size } of sizes) {
    const key = String(name).toUpperCase();
    expected.set(key, Math.max(expected.get(key) || 0, size));
  }
  const argv = [];
  paths.forEach((path, index) => {
    argv.push("--drive", `A=${path}`);
    // A map applies to the image of the --drive just before it, and so do
    // the name that the run's record gives it (the disk's name as the
    // person gave it, never the worker's path) and the file it was
    // decoded from.
    if (maps[index]) argv.push("--map", `A=${maps[index]}`);
    argv.push("--given-as", `A=${disks[index].name || `disk ${index + 1}`}`);
    if (originals[index]) argv.push("--decoded-from", `A=${originals[index]}`);
  });
  argv.push("--drive", "C=/out", ...args);
  const started = performance.now();
  let status;
  let crashed = null;
  try {
    status = mod.callMain(argv);
  } catch (e) {
    crashed = String(e && e.message || e);
  }
  out.end();
  err.end();
  const elapsed = performance.now() - started;
  noteHeap();
  const bagged = args.includes("--bag") && FS.analyzePath("/out/data").exists;
  const record = bagged && !crashed ? readRecord(FS) : null;
  const { files, dirs } = collectOutput(FS, bagged ? "/out/data" : "/out");
  if (crashed) dropUnfinished(files);
  // A restore's files stay for the downloads, until the next restore; a
  // listing leaves them be.
  if (keep) lastRun = { id, files, dirs, record };
  const list = [...files].map(([path, f]) => ({ path, size: f.data.length, date: f.date, time: f.time, finished: f.finished }));
  const digests = record ? [...record.digests] : [];
  postMessage({ op: "done", id, status, crashed, files: list, dirs, elapsed, recorded: record !== null, digests });
  // Before any other request is taken: the page shows the result meanwhile.
  trimFiles(files);
}

// The bag's tag files, once the program has written them all (the tag
// manifest is its last): {tags: [{name, data}], report: bytes, manifest:
// [{digest, encoded, path}], digests: Map(payload path -> SHA-256)}, or null
// when the bag was not finished. A manifest line is "<sha256> data/<path>",
// the path with CR, LF and "%" percent-encoded (and a byte that is no part
// of UTF-8, which no name the drive makes has).
function readRecord(FS) {
  const names = FS.readdir("/out").filter((n) => n !== "." && n !== ".." && n !== "data" && FS.isFile(FS.stat(`/out/${n}`).mode));
  if (!names.includes("tagmanifest-sha256.txt") || !names.includes("manifest-sha256.txt") ||
      !names.includes("quobrant-report.json")) return null;
  const tags = names.sort().map((name) => ({ name, data: FS.readFile(`/out/${name}`) }));
  const text = (name) => new TextDecoder().decode(tags.find((t) => t.name === name).data);
  const manifest = [];
  for (const line of text("manifest-sha256.txt").split("\n")) {
    const m = /^([0-9a-f]{64}) +data\/(.+)$/.exec(line);
    if (m) manifest.push({ digest: m[1], encoded: m[2], path: bagDecoded(m[2]) });
  }
  return { tags, report: tags.find((t) => t.name === "quobrant-report.json").data, manifest,
           digests: new Map(manifest.map((e) => [e.path, e.digest])) };
}

function bagDecoded(path) {
  return path.replace(/%(0D|0A|25)/gi, (all, hex) => String.fromCharCode(parseInt(hex, 16)));
}

// Disk 1's catalogue as the layer reads it, for the listing's dates and
// first disks: {kind: "RESTCTRL" | "RESTINFO" | null, date, time, bytes},
// bytes the file's first mostBytes or a few more (the page reads the
// records it needs). The program's own -l listing stays the word on the
// files and sizes.
async function catalogue({ id, disk, mostBytes }) {
  const mod = await instance(lineDecoder("out"), lineDecoder("err"));
  const { FS, MEMFS, WORKERFS } = mod;
  growByDoubling(MEMFS);
  const { paths: [path] } = await mountDisks(FS, WORKERFS, [disk]);
  let found = { kind: null };
  for (const kind of ["RESTCTRL", "RESTINFO"]) {
    const result = mod.ccall("quobrant_web_copy_out", "number", ["string", "string", "number", "string"],
                             [path, kind, mostBytes, "/catalogue"]);
    if (result === 1) continue;
    if (result === 0) {
      const bytes = FS.readFile("/catalogue");
      found = { kind, date: bytes[0] | (bytes[1] << 8), time: bytes[2] | (bytes[3] << 8), bytes: bytes.slice(4) };
    }
    break;
  }
  postMessage({ op: "catalogue", id, ...found });
}

// What the program makes of an image as a drive, or of a rescue map
// beside a raw image, before any run (src/dos/web/disk_survey.cpp): the
// answer's "name value" lines as {format, sectors, unreadable} and
// {catalogue, holds: "1 2 ...", set: [names], volume: [tokens]}, or {unrescued}, or
// {refused}, the program's words for why the run would refuse it. The image keeps its own name, which makes a ".cfi" a CFI
// image, as on the command line.
async function survey({ id, image, folder, map, imageBytes }) {
  const mod = await instance(lineDecoder("out"), lineDecoder("err"));
  const { FS, MEMFS, WORKERFS } = mod;
  growByDoubling(MEMFS);
  const given = folder || image || map;
  const disk = folder ? { kind: "folder", flux: true, name: folder.name, files: folder.files }
    : { kind: "image", name: given.name, file: given };
  const { paths: [path] } = await mountDisks(FS, WORKERFS, [disk]);
  const result = image || folder
    ? mod.ccall("quobrant_web_survey_image", "number", ["string", "string"], [path, "/survey"])
    : mod.ccall("quobrant_web_survey_map", "number", ["string", "number", "string"], [path, imageBytes, "/survey"]);
  noteHeap();
  if (result !== 0) throw new Error("the program could not say what it makes of the image");
  const found = {};
  for (const line of FS.readFile("/survey", { encoding: "utf8" }).split("\n")) {
    const space = line.indexOf(" ");
    if (space < 0) continue;
    // The program names the image by the worker's path for it; the page
    // names it as the person gave it.
    const [name, value] = [line.slice(0, space), line.slice(space + 1).split(path).join(given.name)];
    if (name === "set" || name === "volume") found[name] = [...(found[name] || []), value];
    else found[name] = ["refused", "format", "catalogue", "holds"].includes(name) ? value : Number(value);
  }
  postMessage({ op: "survey", id, ...found });
}

// Which disks of the list the set of disk 1 would pass over as another
// set's (quobrant_web_survey_set in src/dos/web/disk_survey.cpp): given
// the set's first disks and each disk's root names (the survey's "volume"
// tokens), the disk numbers of another set that each holds, in order.
async function surveySet({ id, firstDisks, disks }) {
  const mod = await instance(lineDecoder("out"), lineDecoder("err"));
  const request = [`first ${firstDisks.join(" ")}`, ...disks.map((names) => `disk ${names.join(" ")}`), ""].join("\n");
  mod.FS.writeFile("/set-request", request);
  if (mod.ccall("quobrant_web_survey_set", "number", ["string", "string"], ["/set-request", "/set-answer"]) !== 0)
    throw new Error("the program could not say which disks are of another set");
  const another = mod.FS.readFile("/set-answer", { encoding: "utf8" }).split("\n").filter((l) => l.startsWith("another"))
    .map((l) => l.split(" ").slice(1).filter(Boolean).map(Number));
  postMessage({ op: "survey-set", id, another });
}

// The zip holds each file with its DOS date and time in the zip's own DOS
// fields, exactly as restored (a browser cannot set a downloaded file's
// date; an unzip tool can). With single, the one file of paths alone, by
// its own name, for the result's row.
function zip({ id, paths, report, single = false }) {
  if (!lastRun || lastRun.id !== id) throw new Error("the restore to zip is no longer here");
  const wanted = paths ? new Set(paths) : new Set(lastRun.files.keys());
  const entries = [...lastRun.files].filter(([path]) => wanted.has(path))
    .map(([path, f]) => ({ path: single ? path.split("/").pop() : path, data: f.data, date: f.date, time: f.time }));
  if (single) {
    if (entries.length !== 1) throw new Error(`${paths} is not in the restore`);
    postMessage({ op: "zip", id, blob: makeZip(entries, []) });
    return;
  }
  const now = dosStamp(hostTime(Date.now()));
  if (report) entries.push({ path: clearName(lastRun.files, "QUOBRANT-REPORT", ".TXT"), data: new TextEncoder().encode(report), ...now });
  const { record } = lastRun;
  if (record) {
    // The program's report as it wrote it, and its manifest's lines for
    // the files in this zip, in its order, the paths from the zip's root.
    entries.push({ path: clearName(lastRun.files, "quobrant-report", ".json"), data: record.report, ...now });
    const lines = record.manifest.filter((e) => wanted.has(e.path)).map((e) => `${e.digest} ${e.encoded}\n`);
    entries.push({ path: clearName(lastRun.files, "manifest-sha256", ".txt"), data: new TextEncoder().encode(lines.join("")), ...now });
  }
  postMessage({ op: "zip", id, blob: makeZip(entries, emptyDirsOf(lastRun)) });
}

// The folders that hold nothing, which a zip keeps only as entries of
// their own.
function emptyDirsOf({ files, dirs }) {
  const all = [...files.keys()];
  return dirs.filter((d) => !all.some((p) => p.startsWith(d + "/")) && !dirs.some((o) => o.startsWith(d + "/")));
}

// A name of the page's own, clear of every restored name.
function clearName(files, stem, extension) {
  let name = stem + extension;
  for (let n = 2; files.has(name); n++) name = `${stem}-${n}${extension}`;
  return name;
}

// The bag as one zip: a top folder that holds it whole, as the program
// made it (its tag files, and data/ with every payload file, a damaged one
// too, which its report marks), each restored file with its DOS date and
// time.
const bagFolder = "restored-bag";

function bag({ id }) {
  if (!lastRun || lastRun.id !== id) throw new Error("the restore to zip is no longer here");
  if (!lastRun.record) throw new Error("the run made no bag");
  const now = dosStamp(hostTime(Date.now()));
  const entries = lastRun.record.tags.map((t) => ({ path: `${bagFolder}/${t.name}`, data: t.data, ...now }));
  for (const [path, f] of lastRun.files) entries.push({ path: `${bagFolder}/data/${path}`, data: f.data, date: f.date, time: f.time });
  const emptyDirs = emptyDirsOf(lastRun).map((d) => `${bagFolder}/data/${d}`);
  if (!lastRun.files.size && !emptyDirs.length) emptyDirs.push(`${bagFolder}/data`);
  postMessage({ op: "bag", id, blob: makeZip(entries, emptyDirs) });
}

function file({ id, path }) {
  const f = lastRun && lastRun.id === id ? lastRun.files.get(path) : null;
  if (!f) throw new Error(`${path} is not in the restore`);
  postMessage({ op: "file", id, path, blob: new Blob([f.data]), date: f.date, time: f.time });
}

onmessage = async (event) => {
  const request = event.data;
  try {
    if (request.op === "init") await init(request.wasm);
    else if (request.op === "prepare") await prepare(request);
    else if (request.op === "discard") discard(request);
    else if (request.op === "run") await run(request);
    else if (request.op === "catalogue") await catalogue(request);
    else if (request.op === "survey") await survey(request);
    else if (request.op === "survey-set") await surveySet(request);
    else if (request.op === "zip") zip(request);
    else if (request.op === "file") file(request);
    else if (request.op === "bag") bag(request);
  } catch (e) {
    postMessage({ op: "failed", id: request.id, request: request.op, message: String(e && e.message || e) });
  }
};
