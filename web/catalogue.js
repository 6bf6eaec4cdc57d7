// The set: disk 1's catalogue, as the program lists it (-l), with each
// file's date and first disk from the catalogue file that the layer copies
// out, so that the page has no reader of disks of its own.
import { $, state } from "./state.js";
import { nameImages, runProgram, workerRequest } from "./program.js";
import { canRestore, renderListing, takeListing } from "./choice.js";
import { formatBytes } from "./words.js";

// RESTINFO: a 14-byte header, then a 144-byte entry for each file.
const restinfoHeaderBytes = 14;
const restinfoEntryBytes = 144;

function noListing() {
  state.listing = null;
  $("restore").disabled = true;
  $("set-table").hidden = true;
  $("choice-actions").hidden = true;
  $("choice-summary").textContent = "";
}

// Restore is enabled only once the list holds a catalogue that lists
// files: a run without one restores nothing, and says only DOS words.
export async function checkCatalogue() {
  const mine = ++state.catalogueCheck;
  // The same disk 1 keeps its listing (and Restore) while it is read again.
  if (!state.listing || state.listing.disk !== state.disks[0]) noListing();
  if (!state.disks.length) {
    noListing();
    $("set-summary").textContent = "No disks yet.";
    return;
  }
  $("set-summary").textContent = `Reading the catalogue on disk 1 (${state.disks[0].name})…`;
  if (state.disks[0].state === "checking") return;  // checked again once it is known what it is
  if (state.disks[0].refused) {
    noListing();
    $("set-summary").textContent = `"${state.disks[0].name}" cannot be used: ${state.disks[0].refused}.`;
    return;
  }
  const lines = [];
  let done;
  try {
    done = await runProgram([state.disks[0]], ["-l"], (m) => { if (m.op === "line") lines.push(m); });
  } catch (e) {
    if (mine === state.catalogueCheck) {
      noListing();
      $("set-summary").textContent = `Disk 1 could not be read: ${e.message}`;
    }
    return;
  }
  if (mine !== state.catalogueCheck) return;
  const rows = parseListing(lines.map((l) => l.text));
  if (done.status !== 0 || !rows) {
    const said = lines.map((l) => l.text.trim()).filter(Boolean).map((t) => nameImages(t));
    const first = state.disks[0].name;
    const why = said.find((t) => /logged to the floppy/.test(t))
      ? `"${first}" holds no catalogue (RESTINFO or RESTCTRL), so it is not disk 1 of a set. Put the set's first disk at the top of the list.` +
        unusableFirstDisk()
      : `"${first}" cannot be read as disk 1: ${said.join(" ") || "the program stopped"}`;
    noListing();
    $("set-summary").textContent = why;
    return;
  }
  let details = [];
  try {
    const mostBytes = restinfoHeaderBytes + rows.files.length * restinfoEntryBytes;
    details = catalogueDetails(await workerRequest({ op: "catalogue", disk: state.disks[0], mostBytes }), rows.files.length);
  } catch {
    details = [];
  }
  if (mine !== state.catalogueCheck) return;
  rows.files.forEach((f) => { f.detail = details[f.number - 1] || null; });
  if (!rows.files.length) {
    noListing();
    $("set-summary").textContent = `The catalogue on disk 1 (${state.disks[0].name}) lists no file: there is nothing to restore.`;
    return;
  }
  rows.disk = state.disks[0];
  state.listing = rows;
  takeListing(rows);
  const total = rows.files.reduce((n, f) => n + f.size, 0);
  // A file whose first disk is 0 begins on the disk in the drive: it says
  // nothing of the count.
  const lastFirstDisk = Math.max(0, ...rows.files.map((f) => (f.detail ? f.detail.firstDisk : 0)));
  let disksText = `${state.disks.length} disk${state.disks.length === 1 ? "" : "s"} given`;
  if (lastFirstDisk > 0) disksText += `; the last file begins on disk ${lastFirstDisk}, so the set has at least ${lastFirstDisk}`;
  $("set-summary").textContent =
    `Disk 1 (${state.disks[0].name}) holds a set of ${rows.files.length} file${rows.files.length === 1 ? "" : "s"}, ` +
    `${formatBytes(total)} as stored; ${disksText}.` +
    (lastFirstDisk > state.disks.length ? ` Some disks are missing: add them before restoring.` : "");
  renderListing(rows.files);
  $("restore").disabled = !canRestore();
  $("set-table").hidden = false;
}

// When no disk of the list holds the catalogue, an image that cannot be
// used may be the one that did: without it nothing can be restored, keep
// going or not.
function unusableFirstDisk() {
  if (state.disks.some((d) => d.catalogue)) return "";
  return state.disks.filter((d) => d.refused).map((d) => ` "${d.name}" cannot be used (${d.refused}): if it is the set's disk 1, ` +
    "which holds the catalogue, nothing can be restored until a readable image of that disk is given.").join("");
}

// The dates and first disks of the set's files, from the catalogue's own
// bytes (RESTINFO: a 14-byte header, then 144-byte entries with the first
// disk at 2, the date at 140 and the time at 142; RESTCTRL: one file on
// disk 1, dated by the catalogue file itself). Rows are matched to the
// program's listing by number; what the bytes do not hold stays blank.
function catalogueDetails(found, count) {
  if (found.kind === "RESTCTRL") return [{ firstDisk: 1, date: found.date, time: found.time }];
  if (found.kind !== "RESTINFO") return [];
  const view = new DataView(found.bytes.buffer, found.bytes.byteOffset, found.bytes.byteLength);
  const details = [];
  for (let i = 0; i < count && restinfoHeaderBytes + (i + 1) * restinfoEntryBytes <= view.byteLength; i++) {
    const at = restinfoHeaderBytes + i * restinfoEntryBytes;
    details.push({ firstDisk: view.getInt16(at + 2, true), date: view.getUint16(at + 140, true), time: view.getUint16(at + 142, true) });
  }
  return details;
}

// The listing that -l prints: a header, "%3d %8ld %4s %s" rows, a rule
// and the totals.
function parseListing(lines) {
  const start = lines.findIndex((l) => /^Num\s+Size\s+Comp\s+Filename/.test(l));
  if (start < 0) return null;
  const files = [];
  for (const line of lines.slice(start + 2)) {
    if (/^---/.test(line)) break;
    const m = /^\s*(\d+)\s+(-?\d+)\s+(\S+)\s(.*)$/.exec(line);
    if (m) files.push({ number: Number(m[1]), size: Number(m[2]), method: m[3], path: m[4] });
  }
  return { files };
}
