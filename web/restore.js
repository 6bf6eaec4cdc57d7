// Restore: the run of the program over the disks in the list's order, the
// progress that its lines tell, and what to do when a disk is missing.
import { $, state } from "./state.js";
import { consoleClear, consoleLine, flushConsole } from "./console.js";
import { checkCatalogue } from "./catalogue.js";
import { canRestore, onlyArgs, unchosenNumbers } from "./choice.js";
import { imagesChecked, orphanMapsText, renderDisks, takeEntries } from "./disks.js";
import { hideProblem, showProblem } from "./problems.js";
import { nameImages, readyRun, runProgram, startWorker, takeReadied } from "./program.js";
import { showResult } from "./results.js";

// The program's arguments for the options chosen.
function options() {
  // A bag of the restore (the worker's /out, see worker.js): the run's
  // report and the SHA-256 of each file, for the zip, the bag's download
  // and the result's checksums.
  const args = state.hostOptions.has("bag") ? ["--bag"] : [];
  if ($("opt-keep-going").checked && state.hostOptions.has("keep-going")) args.push("--keep-going");
  if ($("opt-salvage").checked && state.hostOptions.has("salvage")) args.push("--salvage");
  if ($("opt-nd").checked) args.push("-nd");
  args.push(...onlyArgs());
  const flat = document.querySelector('input[name="layout"]:checked').value === "flat";
  args.push(flat ? "C:\\RESTORED" : "C:");
  return args;
}

// What the run's lines say, file by file. disks: the run's disks, in its
// order, by which its lines are put in the person's words.
function newTracker(fileCount, disks) {
  return {
    fileCount,
    disks,
    unchosen: unchosenNumbers(),  // the files left out of the choice (--only)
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
  const shown = (t) => nameImages(t, tracker.disks);
  let match;
  // --keep-going ends with a summary: "Restored N of M files.", then under
  // "Not restored:" a line "  NAME: why" for each file that did not come
  // back whole (a damaged file that --salvage kept among them).
  if (m.stream === "out" && /^Restored \d+ of \d+ /.test(text)) {
    tracker.summary = new Map();
    return;
  }
  if (tracker.summary && m.stream === "out") {
    if (/^Not restored:$/.test(text)) { tracker.inSummary = true; return; }
    if (tracker.inSummary && (match = /^ {2}(.+?): (.+)$/.exec(text))) { tracker.summary.set(match[1], shown(match[2])); return; }
  }
  if (m.stream === "err" && /^quobrant: --/.test(text)) {
    tracker.refusedAtStart.push(shown(text));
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
  tracker.lastMessages.push(shown(text.trim()));
  // The program's failure lines, and what the host says on standard error,
  // mark the file in hand; other lines (a summary at the end) do not.
  if (tracker.current && (m.stream === "err" || failureLine.test(text))) tracker.current.messages.push(shown(text.trim()));
}

const failureLine = /^(Error|Unable to|Not enough memory|Insufficient memory|Disk may be full|Operation cancelled)/;

function updateProgress(tracker) {
  const count = tracker.fileCount || (state.listing ? state.listing.files.length : 0);
  const number = tracker.current ? tracker.current.number : 0;
  const bar = $("progress");
  bar.max = Math.max(count, 1);
  bar.value = Math.max(number - 1, 0);
  const disk = diskInDrive(tracker);
  $("progress-label").textContent = number
    ? `File ${number} of ${count}: ${tracker.current.target}. Disk ${tracker.expectedDisk} wanted; in the drive: ${disk ? disk.name : "none"}.`
    : "Starting…";
}

// The disk that the drive holds as the run goes: the one of the run that
// holds the disk asked for, else the one the sequence has come to.
function diskInDrive(tracker) {
  const { disks } = tracker;
  return disks.find((d) => d.holds && d.holds.length === 1 && d.holds[0] === tracker.expectedDisk) ||
         disks[tracker.insertedPlace];
}

// An empty disk in the place of disk n of the set, which was not given:
// as on the command line, with --keep-going its files are lost and the
// disks after it are used.
export function standInFor(n) {
  return { kind: "folder", name: `an empty disk for disk ${n}`, files: [], holds: [], catalogue: null, setNames: [], standIn: n };
}

// An empty disk in the place of an image that cannot be used: as on the
// command line under --keep-going, the disk it held is lost alone (no
// search for a disk picks an empty one) and every other disk is used.
// Which disk of the set the image held is unknown: the program says which
// it found no disk for.
function standInForUnusable(disk) {
  return { kind: "folder", name: `an empty disk in the place of ${disk.name}`, files: [], holds: [], catalogue: null,
           setNames: [], unusable: disk };
}

// The run's disks: the list, and under --keep-going an empty disk for
// each image that cannot be used, and for each disk of the set that no
// image holds, in its place, so that the disk after a lost one is not
// spent in the lost one's stead. The latter only when every other disk
// says which it holds: else the list's order is all there is.
function withStandIns(disks, keepGoing) {
  if (!keepGoing) return disks.slice();
  const usable = disks.map((d) => (d.refused ? standInForUnusable(d) : d));
  // An image of another set's disks only keeps its place, as the run passes over it.
  const apart = (d) => d.unusable || (d.otherSet && d.otherSet.length && !d.holds.length);
  if (!usable.every((d) => apart(d) || d.standIn || (d.holds && d.holds.length === 1))) return usable;
  const number = (d) => d.standIn || d.holds[0];
  const out = [];
  let before = 0;
  for (const d of usable) {
    if (!apart(d)) {
      for (let n = before + 1; n < number(d); n++) out.push(standInFor(n));
      before = number(d);
    }
    out.push(d);
  }
  return out;
}

// Why the run cannot start, for the progress label and the problem box:
// the images that cannot be used, and that keep going would restore the
// files on the other disks.
function refusal(disks, canKeepGoing) {
  const refused = disks.filter((d) => d.refused);
  if (!refused.length) return "";
  return refused.map((d) => `"${d.name}" (disk ${disks.indexOf(d) + 1} in the list) cannot be used: ${d.refused}.`).join(" ") +
         " Remove it, or put a readable image of that disk in its place." +
         (canKeepGoing ? ` Or keep going past damage: the files on the other disks are restored, an empty disk standing in for ${refused.length === 1 ? "it" : "each"}.` : "");
}

export async function restore() {
  if (!state.disks.length) return;
  hideProblem();
  await imagesChecked();
  const { disks } = state;
  const keepGoingBox = $("opt-keep-going");
  const refused = options().includes("--keep-going") ? "" : refusal(disks, !keepGoingBox.disabled);
  if (refused) {
    // A run shown before keeps no "Starting…" of its own: the label says
    // why this one did not start.
    $("progress-box").hidden = false;
    $("progress").value = 0;
    $("progress-label").textContent = `The restore did not start: ${refused}`;
    const unusable = disks.filter((d) => d.refused);
    const label = unusable.length === 1 ? `Keep going without "${unusable[0].name}"` : "Keep going without them";
    showProblem(refused, keepGoingBox.disabled ? [] : [[label, () => { keepGoingBox.checked = true; restore(); }]]);
    return;
  }
  if (!state.listing || !state.listing.files.length || !canRestore()) return;
  $("result").hidden = true;
  $("restore").disabled = true;
  $("stop").hidden = false;
  $("progress-box").hidden = false;
  consoleClear();
  const keepGoing = options().includes("--keep-going");
  const runDisks = withStandIns(disks, keepGoing);
  const tracker = newTracker(state.listing ? state.listing.files.length : 0, runDisks);
  updateProgress(tracker);
  const prepared = takeReadied(runDisks);
  const args = options();
  // What the program is given besides the drives, for a look (and the tests).
  $("console").dataset.args = JSON.stringify(args);
  let done;
  try {
    done = await runProgram(runDisks, args, (m) => {
      if (m.op !== "line") return;
      consoleLine(nameImages(m.text, runDisks), m.stream);
      track(tracker, m, runDisks.length);
      state.console.due = () => updateProgress(tracker);
    }, true, prepared, listedSizes());
    flushConsole();
  } catch (e) {
    flushConsole();
    const why = `The restore stopped: ${nameImages(e.message, runDisks)}. The page is still here; the images were only read.`;
    $("progress-label").textContent = why;
    showProblem(why);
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
  showResult(done, tracker, runDisks, args[args.length - 1], { addDisk: offerAddDisk, goOnWithout });
}

// The catalogue's sizes, by the name each file is restored as, so that the
// worker can give each its room at once. A compressed file's listed size
// is what it takes on the disks, not what it comes to: it gets none.
function listedSizes() {
  if (!state.listing) return [];
  return state.listing.files.filter((f) => f.size > 0 && f.method !== "LZW")
    .map((f) => ({ name: f.path.split(/[\\/]/).pop(), size: f.size }));
}

function finishRun() {
  $("restore").disabled = !canRestore();
  $("stop").hidden = true;
}

export function stopRestore() {
  state.catalogueCheck++;
  startWorker();
  finishRun();
  showProblem("The restore was stopped. Nothing was kept from it.");
}

// The missing disk's image, asked for and put in its place; the restore
// goes on from the start with it.
function offerAddDisk(place) {
  const input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.addEventListener("change", async () => {
    const { found, paired, orphans } = await takeEntries([...input.files].map((file) => ({ path: file.name, file })));
    state.disks.splice(Math.min(place, state.disks.length), 0, ...found);
    $("disks-note").textContent = `${found.map((d) => d.name).join(", ")} added as disk ${place + 1}.` +
      (paired.length ? ` Rescue maps kept with their images: ${paired.map(([map, image]) => `${map} with ${image}`).join(", ")}.` : "");
    renderDisks();
    const listed = checkCatalogue();
    readyRun(listed);
    if (orphans.length) showProblem(orphanMapsText(orphans));
    else listed.then(restore);
  });
  input.click();
}

// The missing disk stood in for by an empty one, and the run made again
// with --keep-going: its files are lost, every later disk is used.
function goOnWithout(wanted, place) {
  const { disks } = state;
  const at = disks.findIndex((d) => (d.standIn || (d.holds && d.holds[0]) || 0) > wanted);
  state.disks.splice(at >= 0 ? at : Math.min(place, disks.length), 0, standInFor(wanted));
  const keepGoing = $("opt-keep-going");
  if (!keepGoing.disabled) keepGoing.checked = true;
  $("disks-note").textContent = `An empty disk stands in for disk ${wanted}: its files are lost, and the disks after it are used` +
    (keepGoing.disabled ? "." : " (\"Keep going past damage\" is on).");
  renderDisks();
  const listed = checkCatalogue();
  readyRun(listed);
  listed.then(restore);
}
