// The archive worker (archive-worker.js): libdsk, for the image formats
// that the program does not read itself, in a worker of its own and a fresh
// instance for every image, since libdsk is not hardened against damaged
// files.
import { state } from "./state.js";
import { base64Bytes } from "./words.js";

const archive = state.archive;
const archiveTimeout = 20000;  // ms; a decode that takes longer is ended

export function startArchiveWorker() {
  if (archive.worker) archive.worker.terminate();
  const embedded = window.quobrantEmbedded;
  if (embedded && !embedded.archiveWorkerSource) {
    archive.worker = null;
    archive.ready = Promise.reject(new Error("this build has no libdsk"));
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
  archive.worker = worker;
  archive.ready = ready;
}

// One image (its name and a File) through libdsk, one at a time; a decode
// that does not end in time ends the worker, and the image is one that
// cannot be read. expanded: the file is what a squeeze held.
export function decodeImage(name, file, expanded = false) {
  const task = archive.queue.then(async () => {
    try {
      await archive.ready;
    } catch {
      return { result: "raw" };  // no libdsk here: the program says what the image is
    }
    const id = ++archive.counter;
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
      archive.worker.postMessage({ op: "decode", id, name, file, expanded });
    });
  });
  archive.queue = task.catch(() => {});
  return task;
}
