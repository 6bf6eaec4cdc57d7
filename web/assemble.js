// Puts the web edition together: the static folder that any web server
// can serve, and quobrant.html, the same page in one file (the module's
// WebAssembly, the worker and fflate inside), which a browser opens
// straight from the file system. The page is ES modules (app.js and the
// modules it imports); a page opened from the file system may not import
// modules, so quobrant.html holds them as one script, each module in a
// scope of its own, in the order of their imports.
//
//   node web/assemble.js BUILD_DIR OUT_DIR
"use strict";
const fs = require("fs");
const path = require("path");

const [buildDir, outDir] = process.argv.slice(2);
const web = __dirname;

// A module's imports, as the page writes them: one line each,
// import { a, b } from "./name.js";
const importLine = /^import \{([^}]*)\} from "\.\/([\w-]+\.js)";$/gm;
const exportedName = /^export (?:async function|function|const|let) ([\w$]+)/gm;

// The page's modules from entry, each after the modules it imports.
function pageModules(entry, order = [], seen = new Set()) {
  if (seen.has(entry)) return order;
  seen.add(entry);
  for (const [, , imported] of fs.readFileSync(path.join(web, entry), "utf8").matchAll(importLine)) {
    pageModules(imported, order, seen);
  }
  order.push(entry);
  return order;
}

// The modules as one script: each module's text in a function of its own,
// its imports taken from the objects of the modules before it, its exports
// returned as one.
function bundle(entry) {
  const scopes = pageModules(entry).map((name) => {
    let text = fs.readFileSync(path.join(web, name), "utf8");
    const exported = [...text.matchAll(exportedName)].map(([, id]) => id);
    text = text.replace(importLine, (all, names, imported) => `const {${names}} = modules[${JSON.stringify(imported)}];`)
      .replace(/^export /gm, "");
    return `modules[${JSON.stringify(name)}] = (() => {\n${text}\nreturn { ${exported.join(", ")} };\n})();\n`;
  });
  return `"use strict";\nconst modules = {};\n${scopes.join("")}`;
}
const fflateDir = path.join(web, "node_modules", "fflate");

fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(path.join(outDir, "vendor"), { recursive: true });
const copy = (from, to) => fs.copyFileSync(from, path.join(outDir, to));
for (const name of ["index.html", "style.css", "worker.js", "zip.js", ...pageModules("app.js")]) copy(path.join(web, name), name);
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
page = page.replace('<script type="module" src="app.js"></script>', () =>
  `<script>window.quobrantEmbedded = ${scriptText(JSON.stringify(embedded))};</script>\n` +
  `<script>\n${scriptText(bundle("app.js"))}</script>`);
fs.writeFileSync(path.join(outDir, "quobrant.html"), page);
console.log(`web edition in ${outDir}: index.html (served) and quobrant.html (one file), ` +
            (withLibdsk ? "with libdsk's archive images" : "without libdsk (raw images and disk folders only)"));
