// Puts the web edition together: the static folder that any web server
// can serve, and quobrant.html, the same page in one file (the module's
// WebAssembly, the worker and fflate inside), which a browser opens
// straight from the file system.
//
//   node web/assemble.js BUILD_DIR OUT_DIR
"use strict";
const fs = require("fs");
const path = require("path");

const [buildDir, outDir] = process.argv.slice(2);
const web = __dirname;
const fflateDir = path.join(web, "node_modules", "fflate");

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(path.join(outDir, "vendor"), { recursive: true });
const copy = (from, to) => fs.copyFileSync(from, path.join(outDir, to));
for (const name of ["index.html", "app.js", "style.css", "worker.js", "zip.js"]) copy(path.join(web, name), name);
copy(path.join(buildDir, "quobrant.js"), "quobrant.js");
copy(path.join(buildDir, "quobrant.wasm"), "quobrant.wasm");
copy(path.join(fflateDir, "umd", "index.js"), "vendor/fflate.js");
copy(path.join(fflateDir, "LICENSE"), "vendor/fflate-LICENSE");
// libdsk's decoder, when scripts/web could build it.
const withLibdsk = fs.existsSync(path.join(buildDir, "libdsk-decode.wasm"));
if (withLibdsk) {
  copy(path.join(web, "archive-worker.js"), "archive-worker.js");
  copy(path.join(buildDir, "libdsk-decode.js"), "libdsk-decode.js");
  copy(path.join(buildDir, "libdsk-decode.wasm"), "libdsk-decode.wasm");
  copy(path.join(buildDir, "libdsk-copyright"), "vendor/libdsk-copyright");
}

// Text that goes inside a <script> element must not close it early.
const scriptText = (text) => text.replace(/<\/(script)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");
const read = (file) => fs.readFileSync(file, "utf8");

const workerSource = [
  read(path.join(buildDir, "quobrant.js")),
  read(path.join(fflateDir, "umd", "index.js")),
  read(path.join(web, "zip.js")),
  read(path.join(web, "worker.js")),
].join("\n;\n");
const embedded = {
  wasmBase64: fs.readFileSync(path.join(buildDir, "quobrant.wasm")).toString("base64"),
  workerSource,
};
if (withLibdsk) {
  embedded.decoderWasmBase64 = fs.readFileSync(path.join(buildDir, "libdsk-decode.wasm")).toString("base64");
  embedded.archiveWorkerSource = [read(path.join(buildDir, "libdsk-decode.js")), read(path.join(web, "archive-worker.js"))].join("\n;\n");
}
let page = read(path.join(web, "index.html"));
page = page.replace('<link rel="stylesheet" href="style.css">', () => `<style>\n${read(path.join(web, "style.css"))}</style>`);
page = page.replace('<script src="app.js"></script>', () =>
  `<script>window.quobrantEmbedded = ${scriptText(JSON.stringify(embedded))};</script>\n` +
  `<script>\n${scriptText(read(path.join(web, "app.js")))}</script>`);
fs.writeFileSync(path.join(outDir, "quobrant.html"), page);
console.log(`web edition in ${outDir}: index.html (served) and quobrant.html (one file), ` +
            (withLibdsk ? "with libdsk's archive images" : "without libdsk (raw images and disk folders only)"));
