// The program's worker (worker.js): one run of the program per request,
// each on a fresh instance, and the few questions the page asks the layer
// (disk 1's catalogue, what the program makes of an image). The page
// speaks to the program only through its command line and its own lines,
// as a person at a DOS prompt would.
import { $, preloadBytes, state } from "./state.js";
import { base64Bytes } from "./words.js";

const program = state.program;

// A fresh worker, the module's bytes given to it (or fetched by it); the
// old one, with whatever it was doing, ends.
export function startWorker() {
  if (program.worker) program.worker.terminate();
  program.queue = Promise.resolve();
  forgetReadied();
  const embedded = window.quobrantEmbedded;
  let worker;
  if (embedded) {
    const source = new Blob([embedded.workerSource], { type: "text/javascript" });
    worker = new Worker(URL.createObjectURL(source));
  } else {
    worker = new Worker("worker.js");
  }
  program.worker = worker;
  program.ready = new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      if (event.data.op === "ready") resolve();
      else if (event.data.op === "failed") reject(new Error(event.data.message));
    };
    worker.onerror = (event) => reject(new Error(event.message || "the program's worker did not start"));
  });
  const wasm = embedded ? base64Bytes(embedded.wasmBase64).buffer : undefined;
  worker.postMessage({ op: "init", wasm }, wasm ? [wasm] : []);
  return program.ready;
}

// The worker does one thing at a time: requests wait their turn here.
function inTurn(task) {
  const result = program.queue.then(task);
  program.queue = result.catch(() => {});
  return result;
}

// One run of the program. onEvent sees every "line" message.
// Resolves with the "done" message.
export function runProgram(runDisks, args, onEvent, keep = false, prepared = undefined, sizes = undefined) {
  return inTurn(() => runNow(runDisks, args, onEvent, keep, prepared, sizes));
}

async function runNow(runDisks, args, onEvent, keep, prepared, sizes) {
  await program.ready;
  const id = ++program.counter;
  const { worker } = program;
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

// Once the list of disks is settled (the catalogue read, no archive image
// still with libdsk), the worker makes the run's fresh instance and
// mounts the disks, reading a smaller set into memory, so that Restore
// only starts the program. Every change to the list discards what was
// readied and readies again; the options are the program's command line
// and change nothing of it. One readied run at most, used once
// (program.readied: {id, snapshot}).

// The disks as a run would be given them: a decoded archive image gets a
// new file, and its map, once libdsk has read it.
function diskSnapshot(list) {
  return list.map((d) => [d, d.file, d.map, d.files]);
}

function sameSnapshot(a, b) {
  return a.length === b.length && a.every((entry, i) => entry.every((v, j) => v === b[i][j]));
}

function forgetReadied() {
  program.readied = null;
  delete $("restore").dataset.ready;
}

export async function readyRun(after) {
  forgetReadied();
  const entry = { id: ++program.counter, snapshot: null };
  program.readied = entry;
  // For the figures that tests take: when the list last changed.
  $("disk-list").dataset.changedAt = String(performance.now());
  if (program.worker) program.worker.postMessage({ op: "discard", id: entry.id });
  await after;
  if (program.readied !== entry) return;
  const { disks } = state;
  if (!disks.length || disks.some((d) => d.state === "checking" || d.refused)) {
    program.readied = null;
    return;
  }
  const runDisks = disks.slice();
  entry.snapshot = diskSnapshot(runDisks);
  try {
    await inTurn(() => (program.readied === entry ? prepareNow(entry.id, runDisks) : null));
  } catch {
    if (program.readied === entry) program.readied = null;  // the run makes its own
    return;
  }
  if (program.readied === entry) $("restore").dataset.ready = "true";
}

async function prepareNow(id, runDisks) {
  await program.ready;
  const { worker } = program;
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
export function takeReadied(runDisks) {
  const { readied } = program;
  const found = readied && readied.snapshot && sameSnapshot(readied.snapshot, diskSnapshot(runDisks)) ? readied.id : undefined;
  forgetReadied();
  return found;
}

// One request of the worker's other kinds, by its op: resolves with the
// answer of that op. A message without an id is given one of the page's.
export function workerRequest(message) {
  return inTurn(async () => {
    await program.ready;
    const { worker } = program;
    return new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.op === "failed") reject(new Error(m.message));
        else if (m.op === message.op) resolve(m);
      };
      worker.onerror = (event) => {
        event.preventDefault();
        reject(new Error(event.message || "the program's worker stopped"));
      };
      worker.postMessage({ id: ++program.counter, ...message });
    });
  });
}

// What the program makes of an image given as a drive, before any run
// (src/dos/web/disk_survey.cpp): {format, sectors, unreadable} for an image
// in a format that it reads itself, {} for any other, or {refused} with its
// words for why the run would refuse the image.
export function surveyImage(file) {
  return workerRequest({ op: "survey", image: file });
}

// What the program makes of a folder of KryoFlux streams (files:
// [{path, file}]) as a drive: as surveyImage says of an image.
export function surveyStreams(name, files) {
  return workerRequest({ op: "survey", folder: { name, files } });
}

// Which disks the set whose files begin on firstDisks (the catalogue's,
// by volume number) would pass over as another set's: disks is each
// disk's root names as tokens (see surveySet in worker.js); resolves with
// the disk numbers of another set that each holds.
export async function surveySet(firstDisks, disks) {
  return (await workerRequest({ op: "survey-set", firstDisks, disks })).another;
}

// What --map makes of a map (a File) beside a raw image of imageBytes:
// {unrescued} (bytes) or {refused}, with the program's words.
export function surveyMap(file, imageBytes) {
  return workerRequest({ op: "survey", map: file, imageBytes });
}

// The worker's paths (/in/d3/disk3.img) as the person knows them: list is
// the disks of the run, in its order (the page's list, or the run's with
// the empty disks that stand in for lost ones). A path of no disk of the
// list is still never shown as the worker's.
export function nameImages(text, list = state.disks) {
  return text.replace(/\/in\/d(\d+)(\/[^\s:]*)?/g, (all, number, rest) => {
    const disk = list[Number(number) - 1];
    if (disk) return `"${disk.name}" (disk ${number} in the list)`;
    return rest ? `"${rest.split("/").pop().replace(/\.img$/i, "")}"` : "a disk";
  }).replace(/--drive A=/g, "").replace(/^quobrant: /, "");
}
