// The result: what became of each file of the catalogue, in a table with
// its downloads, and the problem that the run met, in words.
import { $, state } from "./state.js";
import { damaged } from "./disks.js";
import { downloadOne, downloadOneZipped } from "./download.js";
import { unrescuedBytes } from "./maps.js";
import { showProblem } from "./problems.js";
import { nameImages } from "./program.js";
import { breakableName, formatBytes, formatDosStamp } from "./words.js";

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
  const { listing } = state;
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
      : tracker.unchosen.has(number) ? { state: "unchosen", note: "" }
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
  const { listing } = state;
  const lastNumber = tracker.order.length ? tracker.order[tracker.order.length - 1] : 0;
  const last = tracker.started.get(lastNumber);
  const output = last ? outputOf(last.target) : null;
  const stop = { lastNumber, finishedLast: null, nextNumber: 0, said: [] };
  if (tracker.summary || endedWell || !output || !output.finished) return stop;
  stop.finishedLast = last;
  stop.said = last.messages;
  if (stop.said.length) {
    const numbers = (listing ? listing.files.map((f) => f.number) : Array.from({ length: count }, (_, i) => i + 1))
      .filter((n) => !tracker.unchosen.has(n));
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

const stateWords = { restored: "Restored", damaged: "Damaged or incomplete", failed: "Failed", missed: "Not restored",
                     unchosen: "Not chosen" };

// The table's order: the files that did not come back whole first, the
// damaged ones before all, then those restored, then those not chosen;
// the catalogue's order within each.
const stateRank = { damaged: 0, failed: 1, missed: 2, restored: 3, unchosen: 4 };

// The images that could not be used, for which the run had empty disks
// stand in (under keep going), in words.
function unusableText(runDisks) {
  return runDisks.filter((d) => d.unusable).map((d) => {
    const at = state.disks.indexOf(d.unusable);
    return `"${d.unusable.name}"${at >= 0 ? ` (disk ${at + 1} in the list)` : ""} could not be used: ${d.unusable.refused}. ` +
      "An empty disk stood in for it: the files on the disk it holds are lost, and the other disks were used.";
  }).join(" ");
}

// mend.addDisk(place): asks for a missing disk's image, to put at that
// place in the list and restore again; mend.goOnWithout(wanted, place):
// stands an empty disk in for it and restores again.
export function showResult(done, tracker, runDisks, destination, mend) {
  const salvage = $("opt-salvage").checked && state.hostOptions.has("salvage");
  const rows = fileResults(done, tracker, destination).sort((a, b) => stateRank[a.state] - stateRank[b.state]);
  const zipped = rows.filter((r) => r.output && (r.state === "restored" || (r.state === "damaged" && salvage)));
  const unusable = unusableText(runDisks);
  state.lastResult = { id: done.id, rows, zipped, done, unusable, log: [...$("console").childNodes].map((n) => n.textContent).join("") };
  const counts = {};
  for (const r of rows) counts[r.state] = (counts[r.state] || 0) + 1;
  const parts = [counts.unchosen ? `${counts.restored || 0} of the ${rows.length - counts.unchosen} chosen files restored`
    : `${counts.restored || 0} of ${rows.length} files restored`];
  if (counts.damaged) parts.push(`${counts.damaged} damaged or incomplete${salvage ? " (in the zip, marked in its report)" : " (left out of the zip)"}`);
  if (counts.failed) parts.push(`${counts.failed} failed`);
  if (counts.missed) parts.push(`${counts.missed} not restored`);
  if (counts.unchosen) parts.push(`${counts.unchosen} not chosen`);
  $("result-summary").textContent = parts.join(", ") + ".";
  $("result-unusable").textContent = unusable;
  $("result-unusable").hidden = !unusable;

  if (tracker.refusedAtStart.length) {
    showProblem(`The restore did not start: ${tracker.refusedAtStart.map((t) => nameImages(t, runDisks)).join(" ")}`);
  } else if (tracker.cancelled) {
    const missing = explainMissingDisk(tracker, runDisks);
    showProblem(missing.text, [[`Add disk ${missing.wanted}'s image and go on…`, () => mend.addDisk(missing.place)],
                               [`Go on without disk ${missing.wanted}`, () => mend.goOnWithout(missing.wanted, missing.place)]]);
  } else if (done.crashed) {
    showProblem(`The program stopped on a fault while reading the disks (${done.crashed}). The files it had finished are below.`);
  } else if (!rows.every((r) => r.state === "restored" || r.state === "unchosen")) {
    const last = tracker.lastMessages.filter((t) => !/^Operation cancelled/.test(t)).map((t) => nameImages(t, runDisks));
    const lost = runDisks.filter(damaged).map((d) => d.unreadable
      ? `"${d.name}" (disk ${runDisks.indexOf(d) + 1} in the list) has ${d.unreadable} sector${d.unreadable === 1 ? "" : "s"} ` +
        "that could not be read when it was imaged."
      : `"${d.name}" (disk ${runDisks.indexOf(d) + 1} in the list) came with a rescue map that marks ` +
        `${formatBytes(unrescuedBytes(d))} as not rescued.`);
    showProblem(`Not every file came back. ${last.length ? "The program said: " + last.join(" ") : ""}` +
                (lost.length ? ` ${lost.join(" ")}` : "") + (unusable ? ` ${unusable}` : ""));
  }

  // The program's SHA-256 of each file it wrote (the bag's manifest, see
  // worker.js), shown in its column on request.
  const digests = new Map(done.digests || []);
  const body = $("result-table").tBodies[0];
  body.textContent = "";
  for (const r of rows) {
    const tr = document.createElement("tr");
    tr.className = `state-${r.state}`;
    tr.dataset.number = String(r.number);
    const cells = [
      [r.name, ""],
      [r.output ? formatBytes(r.output.size) : "", "num"],
      [r.output ? formatDosStamp(r.output.date, r.output.time) : "", ""],
      [stateWords[r.state] + (r.note ? `: ${r.note}` : ""), "state"],
      [r.output ? digests.get(r.output.path) || "" : "", "sha256"],
    ];
    cells.forEach(([text, cls], column) => {
      const td = document.createElement("td");
      // A name breaks after its separators, never anywhere.
      if (column === 0) td.append(breakableName(text));
      else td.textContent = text;
      if (cls) td.className = cls;
      tr.append(td);
    });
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
  $("download-bag").disabled = !done.recorded;
  $("show-sha256").disabled = !done.recorded;
  $("result").hidden = false;
  $("result-heading").focus();
}

// The SHA-256 column, shown or hidden by its button.
export function toggleDigests() {
  const table = $("result-table");
  const shown = table.classList.toggle("without-sha256") === false;
  const button = $("show-sha256");
  button.setAttribute("aria-pressed", String(shown));
  button.textContent = shown ? "Hide the SHA-256 of each file" : "Show the SHA-256 of each file";
}

// QUOBRANT-REPORT.TXT: each file's result and the program's lines.
export function report() {
  const { lastResult } = state;
  const lines = ["quobrant, web edition: what became of each file", ""];
  if (lastResult.unusable) lines.push(lastResult.unusable, "");
  for (const r of lastResult.rows) lines.push(`${stateWords[r.state].padEnd(22)} ${r.name}${r.note ? "  (" + r.note + ")" : ""}`);
  lines.push("", "The program's own lines:", "", lastResult.log);
  return lines.join("\r\n");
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

