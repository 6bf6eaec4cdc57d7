// The page: takes the images of a set, puts them in order, lists the set
// from disk 1, runs the restore in the program's worker and offers the
// result as a zip file or file by file. This module starts it; each of the
// others does one job of it (disks, catalogue, restore, results, download,
// and the two workers: program and archive), over the one state object of
// state.js.
//
// The program is the command-line one; the page speaks to it only through
// its command line and its own lines, as a person at a DOS prompt would.
import { $, state } from "./state.js";
import { startArchiveWorker } from "./archive.js";
import { setUpChoice } from "./choice.js";
import { addEntries, disksChanged, entriesFromDrop, setOrderNote, sortDisks } from "./disks.js";
import { downloadBag, downloadZip } from "./download.js";
import { showProblem } from "./problems.js";
import { runProgram, startWorker } from "./program.js";
import { restore, stopRestore } from "./restore.js";
import { report, toggleDigests } from "./results.js";

// The host options this build has, from its --help: a box for one it
// lacks is greyed.
async function learnHostOptions() {
  const lines = [];
  try {
    await runProgram([], ["--help"], (m) => { if (m.op === "line") lines.push(m.text); });
  } catch {
    return;
  }
  for (const line of lines) {
    const m = /^\s*--([a-z][a-z-]*)/.exec(line);
    if (m) state.hostOptions.add(m[1]);
  }
  const missing = [["keep-going", "opt-keep-going"], ["salvage", "opt-salvage"]].filter(([name]) => !state.hostOptions.has(name));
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
    $("disks-note").textContent = setOrderNote();
    disksChanged();
  });
  $("clear-disks").addEventListener("click", () => { state.disks = []; state.moves++; $("disks-note").textContent = "All disks removed."; disksChanged(); });
  $("restore").addEventListener("click", restore);
  $("stop").addEventListener("click", stopRestore);
  $("download-zip").addEventListener("click", () => downloadZip(report));
  $("download-bag").addEventListener("click", downloadBag);
  $("show-sha256").addEventListener("click", toggleDigests);
  setUpChoice();
  startArchiveWorker();
  startWorker().then(learnHostOptions).catch((e) => showProblem(`The program could not be loaded: ${e.message}`));
}

setUp();
