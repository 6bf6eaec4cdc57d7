// The archive worker: libdsk, built for the browser, turns one floppy
// image in a format that only libdsk reads into the raw sectors that the
// program reads, with the GNU ddrescue map of those that cannot be read.
// The formats that quobrant reads itself never come here: the page gives
// those images to the program, which reads them as on the command line; a
// squeezed image is expanded here (by quobrant's own unsqueezer) and given
// back, for the program to read what was squeezed. libdsk is not hardened
// against damaged files, so it runs here, in a worker of its own and a
// fresh instance for every image: a crash ends that instance, a run that
// does not end is ended by the page, and the program's worker never meets
// it.
//
// Requests: {op: "init", wasm?}, {op: "decode", id, name, file, expanded?}
// (expanded: file is what a squeeze held, not to be expanded again).
// Answers: "ready"; {op: "decoded", id, result: "raw" | "decoded" |
// "expanded" | "refused", format, why, sectors (ArrayBuffer), unreadable,
// map}: unreadable is how many of the sectors (512 bytes each) could not be
// read when the disk was imaged, sectors holds zeros there, and map (a
// Blob, when there are any) says which, for the program's --map; an
// expanded answer's sectors are the bytes that were squeezed.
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
async function decode({ id, name, file, expanded }) {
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
  const image = "/" + (String(name).replace(/[/\\]/g, "_").replaceAll("\0", "_").replace(/^\.+$/, "_") || "_");
  FS.writeFile(image, new Uint8Array(await file.arrayBuffer()));
  let status;
  try {
    status = mod.callMain([image, "/sectors", "/flags", "/map", "/info", ...(expanded ? ["expanded"] : [])]);
  } catch (e) {
    status = -1;
  }
  const info = FS.analyzePath("/info").exists ? FS.readFile("/info", { encoding: "utf8" }) : "";
  if (status === 3) {
    postMessage({ op: "decoded", id, result: "raw" });
  } else if (status === 0 || status === 5) {
    const sectors = FS.readFile("/sectors");
    const unreadable = status === 0 ? FS.readFile("/flags").reduce((n, flag) => n + (flag ? 1 : 0), 0) : 0;
    const map = unreadable ? new Blob([FS.readFile("/map")]) : null;
    postMessage({ op: "decoded", id, result: status === 0 ? "decoded" : "expanded", format: info, sectors: sectors.buffer,
                  unreadable, map }, [sectors.buffer]);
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
