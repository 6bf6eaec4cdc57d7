// The archive worker: quobrant's own readers (ImageDisk, TeleDisk, CopyQM,
// DSK, ..., and a squeeze of any of them) and libdsk (the other formats),
// built for the browser, turn one floppy image
// in an archive format into the raw sectors that the program reads, with
// the numbers of the sectors that cannot be read. libdsk is not hardened against
// damaged files, so it runs here, in a worker of its own and a fresh
// instance for every image: a crash ends that instance, a run that does
// not end is ended by the page, and the program's worker never meets it.
//
// Requests: {op: "init", wasm?}, {op: "decode", id, name, file}.
// Answers: "ready"; {op: "decoded", id, result: "raw" | "decoded" |
// "refused", format, why, sectors (ArrayBuffer), unreadable}: unreadable
// lists, in order, the numbers of the sectors (from 0, 512 bytes each)
// that could not be read when the disk was imaged; sectors holds zeros
// there.
"use strict";

if (typeof createDecoder === "undefined") importScripts("libdsk-decode.js");

let decoder = null;

async function init(wasm) {
  const bytes = wasm || await (await fetch("libdsk-decode.wasm")).arrayBuffer();
  decoder = await WebAssembly.compile(bytes);
  postMessage({ op: "ready" });
}

// An image is a few MB at most: it is read whole into the instance's own
// file system, since libdsk reads it in small pieces.
async function decode({ id, name, file }) {
  const mod = await createDecoder({
    noInitialRun: true,
    instantiateWasm(imports, success) {
      WebAssembly.instantiate(decoder, imports).then((made) => success(made, decoder));
      return {};
    },
    print() {},
    printErr() {},
  });
  const { FS } = mod;
  // libdsk knows CFI only by the name's extension: the image keeps its own.
  const image = "/" + (String(name).replace(/[\/\\\u0000]/g, "_").replace(/^\.+$/, "_") || "_");
  FS.writeFile(image, new Uint8Array(await file.arrayBuffer()));
  let status;
  try {
    status = mod.callMain([image, "/sectors", "/flags", "/info"]);
  } catch (e) {
    status = -1;
  }
  const info = FS.analyzePath("/info").exists ? FS.readFile("/info", { encoding: "utf8" }) : "";
  if (status === 3) {
    postMessage({ op: "decoded", id, result: "raw" });
  } else if (status === 0) {
    const sectors = FS.readFile("/sectors");
    const unreadable = [];
    FS.readFile("/flags").forEach((flag, sector) => { if (flag) unreadable.push(sector); });
    postMessage({ op: "decoded", id, result: "decoded", format: info, sectors: sectors.buffer, unreadable },
                [sectors.buffer]);
  } else {
    postMessage({ op: "decoded", id, result: "refused", why: info || "an archive image that libdsk cannot read" });
  }
}

onmessage = async (event) => {
  const request = event.data;
  try {
    if (request.op === "init") await init(request.wasm);
    else if (request.op === "decode") await decode(request);
  } catch (e) {
    postMessage({ op: "decoded", id: request.id, result: "refused", why: `an image that could not be read (${e && e.message || e})` });
  }
};
