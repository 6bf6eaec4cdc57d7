// The disks: the images and copied disk folders given, in the set's order,
// and what each is. An image whose name is not a raw image's is asked
// about first: the program says whether it is in a format that it reads
// itself (then the run gives it the image as it came, as the command line
// does), and the archive worker has libdsk read any other.
import { $, state } from "./state.js";
import { decodeImage } from "./archive.js";
import { checkCatalogue } from "./catalogue.js";
import { canRestore } from "./choice.js";
import { pairRescueMaps, rawImageName, unrescuedBytes, useRescueMap } from "./maps.js";
import { hideProblem, showProblem } from "./problems.js";
import { readyRun, surveyImage, surveySet, surveyStreams } from "./program.js";
import { breakableName, formatBytes, naturalCompare } from "./words.js";

// What a copied disk holds: a catalogue or volume files (an 8.3 name with
// a number for its extension: FILE0001.1, REPORT.2).
const diskFileName = /^(RESTINFO|RESTCTRL|[^./]{1,8}\.\d{1,3})$/i;
// A volume file's name: its extension is the disk it lies on (FILE0007.12
// on disk 12); a one-file set names its volumes after itself (REPORT.3).
const volumeName = /^([^./]{1,8})\.(\d{1,3})$/i;

// A KryoFlux stream file: one track of a disk (trackNN.S.raw). A folder
// that holds the first track's is one disk, as the program takes it.
const kryofluxStreamName = /^track\d{2,3}\.[01]\.raw$/i;
const firstKryofluxStream = /^track0?00\.0\.raw$/i;

// Files that travel with images in a folder and are no disk.
const notAnImage = /(^\.|^thumbs\.db$|^desktop\.ini$|\.(txt|md|nfo|pdf|jpe?g|png|gif|html?|log|xml|json|csv|doc|rtf|url)$)/i;

// The names a GNU ddrescue map goes by: ".map", and ".log", its name
// before ddrescue 1.20 (a .log is taken for one only when it reads as one).
const rescueMapFileName = /\.(map|log)$/i;

// The sectors of the disks, as DOS reads them.
const sectorBytes = 512;

// entries: [{path: "folder/sub/name", file}] as dropped or picked. Returns
// the disks, the names of files left out and the files that may be rescue
// maps ({name, file}: see pairRescueMaps).
function classify(entries) {
  const root = { dirs: new Map(), files: [] };
  for (const entry of entries) {
    const parts = entry.path.split("/").filter(Boolean);
    let node = root;
    for (const part of parts.slice(0, -1)) {
      if (!node.dirs.has(part)) node.dirs.set(part, { dirs: new Map(), files: [] });
      node = node.dirs.get(part);
    }
    node.files.push({ name: parts[parts.length - 1], file: entry.file });
  }
  const found = [];
  const leftOut = [];
  const maps = [];
  const isDiskFolder = (node) => node.files.some((f) => diskFileName.test(f.name));
  const isKryofluxFolder = (node) => node.files.some((f) => firstKryofluxStream.test(f.name));
  const folderFiles = (node, prefix) => {
    const out = node.files.map((f) => ({ path: prefix + f.name, file: f.file }));
    for (const [name, sub] of node.dirs) out.push(...folderFiles(sub, prefix + name + "/"));
    return out;
  };
  const visit = (node, path) => {
    if (isKryofluxFolder(node)) {
      // Its streams are one disk; its other files (a log, say) travel with
      // it, and the folders below it are disks of their own.
      const streams = node.files.filter((f) => kryofluxStreamName.test(f.name));
      found.push({ kind: "folder", flux: true, name: path || "dropped KryoFlux streams",
                   files: streams.map((f) => ({ path: f.name, file: f.file })), ...placeOfNames([]) });
      for (const [name, sub] of node.dirs) visit(sub, path ? `${path}/${name}` : name);
      return;
    }
    if (path && isDiskFolder(node)) {
      found.push({ kind: "folder", name: path, files: folderFiles(node, ""), ...placeOfNames(node.files.map((f) => f.name)) });
      return;
    }
    if (!path && isDiskFolder(node)) {
      // Loose volume files dropped on their own: one copied disk.
      found.push({ kind: "folder", name: "dropped files", files: node.files.map((f) => ({ path: f.name, file: f.file })),
                   ...placeOfNames(node.files.map((f) => f.name)) });
    } else {
      for (const f of node.files) {
        const shown = path ? `${path}/${f.name}` : f.name;
        if (rescueMapFileName.test(f.name)) maps.push({ name: shown, file: f.file });
        else if (notAnImage.test(f.name)) leftOut.push(shown);
        else found.push({ kind: "image", name: shown, file: f.file });
      }
    }
    for (const [name, sub] of node.dirs) visit(sub, path ? `${path}/${name}` : name);
  };
  visit(root, "");
  return { found, leftOut, maps };
}

// Which disk of a set a copied disk's folder holds, from the names of its
// root's files, as the program's survey tells it of an image: {catalogue,
// holds: [disk numbers], setNames, volumes}; volumes are the names as the
// program's survey gives an image's, for judgeSetDisks.
function placeOfNames(names) {
  const place = { catalogue: null, holds: [], setNames: [], volumes: names.map(encodeURIComponent) };
  const holds = new Set();
  const setNames = new Set();
  for (const name of names) {
    let m;
    if (/^(RESTINFO|RESTCTRL)$/i.test(name)) {
      place.catalogue = name.toUpperCase();
      holds.add(1);
    } else if ((m = volumeName.exec(name))) {
      holds.add(Number(m[2]));
      if (!/^FILE\d{4}$/i.test(m[1])) setNames.add(m[1].toUpperCase());
    }
  }
  place.holds = [...holds].sort((a, b) => a - b);
  place.allHolds = place.holds;
  place.setNames = [...setNames].sort();
  return place;
}

// The dropped or picked files as disks, a rescue map given to the image it
// came with: {found, leftOut, paired: [[map, image]], orphans: [map names]}.
export async function takeEntries(entries) {
  const { found, leftOut, maps } = classify(entries);
  checkImages(found);
  const { paired, orphans } = await pairRescueMaps(maps, [...found, ...state.disks], leftOut);
  return { found, leftOut, paired, orphans };
}

export async function entriesFromDrop(dataTransfer) {
  const items = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!items.length) return [...dataTransfer.files].map((file) => ({ path: file.name, file }));
  const out = [];
  const readAll = (reader) => new Promise((resolve, reject) => {
    const all = [];
    const next = () => reader.readEntries((batch) => {
      if (!batch.length) resolve(all);
      else { all.push(...batch); next(); }
    }, reject);
    next();
  });
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      out.push({ path: prefix + entry.name, file });
    } else if (entry.isDirectory) {
      for (const child of await readAll(entry.createReader())) await walk(child, prefix + entry.name + "/");
    }
  };
  for (const item of items) await walk(item, "");
  return out;
}

export async function addEntries(entries) {
  const { found, leftOut, paired, orphans } = await takeEntries(entries);
  state.disks = state.disks.concat(found);
  sortDisks();
  const notes = [];
  if (found.length) notes.push(`${found.length} disk${found.length === 1 ? "" : "s"} added, in name order until each is known.`);
  if (paired.length) notes.push(`Rescue map${paired.length === 1 ? "" : "s"} kept with ${paired.length === 1 ? "its image" : "their images"}: ` +
                                `${paired.map(([map, image]) => `${map} with ${image}`).join(", ")}.`);
  if (leftOut.length) notes.push(`Left out, as no disk image: ${leftOut.join(", ")}.`);
  if (!found.length && !leftOut.length && !paired.length && !orphans.length) notes.push("Nothing was added: no files came with that.");
  $("disks-note").textContent = notes.join(" ");
  disksChanged();
  if (orphans.length) showProblem(orphanMapsText(orphans));
  sortOnceKnown(found, notes.slice(found.length ? 1 : 0));
}

// Once the program has said which disk each new image holds, the list is
// put in the set's order, unless the person has moved a disk meanwhile:
// their order stands, and can be changed as ever.
// others: the add's other notes (maps kept, files left out), kept.
async function sortOnceKnown(found, others) {
  if (!found.length) return;
  const moves = state.moves;
  await imagesChecked();
  if (state.moves !== moves || !found.some((d) => state.disks.includes(d))) return;
  sortDisks();
  $("disks-note").textContent = [describeAdded(found), setOrderNote(), ...others].join(" ");
  disksChanged();
}

function describeAdded(found) {
  return `${found.length} disk${found.length === 1 ? "" : "s"} added.`;
}

// The list's order in words, and what does not fit a set: two images of
// one disk, images of another set, disks that no image holds.
export function setOrderNote() {
  const { disks } = state;
  const known = disks.filter((d) => (d.holds && d.holds.length) || ofAnotherSet(d));
  if (!known.length) return "The disks are in name order: no image says which disk of a set it holds.";
  const notes = ["The disks are in the order of the set, by the disk each holds."];
  const byDisk = new Map();
  for (const d of known) for (const n of d.holds) byDisk.set(n, [...(byDisk.get(n) || []), d]);
  for (const [n, holders] of [...byDisk].sort((a, b) => a[0] - b[0])) {
    if (holders.length > 1 && known.length > 1 && holders.some((d) => d.holds.length === 1)) {
      notes.push(`${holders.map((d) => `"${d.name}"`).join(" and ")} each hold disk ${n}: keep the one of this set, and remove the other.`);
    }
  }
  for (const d of disks.filter(ofAnotherSet)) {
    notes.push(`"${d.name}" holds ${whichDisks(d.otherSet)} of another set (its volume files are of no file of this set ` +
               `that lies there): it is listed apart, and a restore passes over it for ${d.otherSet.length === 1 ? "that disk" : "those disks"}.`);
  }
  const sets = new Set(known.flatMap((d) => d.setNames || []));
  if (sets.size > 1) {
    notes.push(`The images belong to ${sets.size} sets (${[...sets].join(", ")}): ` +
               known.filter((d) => d.setNames && d.setNames.length).map((d) => `"${d.name}" to ${d.setNames.join(", ")}`).join("; ") + ".");
  }
  const most = Math.max(0, ...known.flatMap((d) => d.holds));
  const lost = [];
  for (let n = 1; n <= most; n++) if (!byDisk.has(n)) lost.push(n);
  if (lost.length) notes.push(`No image holds disk${lost.length === 1 ? "" : "s"} ${lost.join(", ")}.`);
  return notes.join(" ");
}

export function orphanMapsText(orphans) {
  return orphans.map((name) => {
    const base = name.replace(/\.[^./]*$/, "");
    return `"${name}" is a GNU ddrescue map, but its image is not among the files given ` +
           `(it would be "${base}" or "${base}.img", beside the map). The map was not added: a map is no disk of its own; ` +
           "give it together with its image.";
  }).join(" ");
}

// The disks by the disk of the set each holds (its lowest, for an image
// that holds several), in name order among equals; after them those that
// say nothing, and last, apart, those that hold only disks of another set.
export function sortDisks() {
  const group = (d) => (d.holds && d.holds.length ? 0 : ofAnotherSet(d) ? 2 : 1);
  const first = (d) => (d.holds && d.holds.length ? d.holds[0] : ofAnotherSet(d) ? d.otherSet[0] : 0);
  state.disks.sort((a, b) => group(a) - group(b) || first(a) - first(b) || naturalCompare(a.name, b.name));
}

// Whether the disk holds some disk of another set than disk 1's (see
// judgeSetDisks).
function ofAnotherSet(disk) {
  return Boolean(disk.otherSet && disk.otherSet.length);
}

// Which disks of the set the program would pass over as another set's:
// once disk 1's catalogue is read, the program's survey is given each
// file's first disk and each disk's root names, and says by the drive's
// own rule which disk numbers that a disk holds are of another set
// (quobrant_web_survey_set). Those leave the disk's holds for otherSet:
// the list names them, and a disk that holds nothing else goes apart, at
// the end (unless the person has ordered the list). listing: the reading
// of disk 1 (null: none, and nothing is of another set). A set of one
// file, or a catalogue whose first disks could not all be read, tells
// nothing, as the program then judges no disk another set's.
export async function judgeSetDisks(listing) {
  const moves = state.moves;
  const disks = state.disks.filter((d) => d.allHolds && d.allHolds.length);
  const files = listing ? listing.files : [];
  const firstDisks = files.length > 1 && files.every((f, i) => f.number === i + 1 && f.detail)
    ? files.map((f) => f.detail.firstDisk) : [];
  let another = disks.map(() => []);
  if (firstDisks.length && disks.length) {
    try {
      another = await surveySet(firstDisks, disks.map((d) => d.volumes || []));
    } catch {
      another = disks.map(() => []);  // the run still passes over them, and says so
    }
  }
  if (listing !== state.listing) return;  // a later reading of disk 1 judges
  const note = setOrderNote();
  let changed = false;
  disks.forEach((d, i) => {
    // Disk 1 is the listing's: its catalogue is the set's.
    const others = d === (listing && listing.disk) ? [] : another[i] || [];
    const otherSet = d.allHolds.filter((n) => others.includes(n));
    if (String(otherSet) !== String(d.otherSet || [])) changed = true;
    d.otherSet = otherSet;
    d.holds = d.allHolds.filter((n) => !others.includes(n));
  });
  if (!changed) return;
  if (state.moves === moves && listing) {
    const apart = state.disks.filter((d) => !d.holds.length && ofAnotherSet(d));
    state.disks.splice(0, state.disks.length, ...state.disks.filter((d) => !apart.includes(d)), ...apart);
  }
  const shown = $("disks-note");
  if (shown.textContent.includes(note)) shown.textContent = shown.textContent.replace(note, setOrderNote());
  renderDisks();
}

// What the set's order says of the disk: "disk 3 of the set", "disks 1 to
// 22 of the set", and "disk 2 of another set" for those that the program
// would pass over.
function describeHolds(disk) {
  const other = ofAnotherSet(disk) ? `${whichDisks(disk.otherSet)} of another set` : "";
  if (!disk.holds || !disk.holds.length) return other ? `holds ${other}` : "";
  return `holds ${whichDisks(disk.holds)} of ${disk.setNames && disk.setNames.length ? `the set ${disk.setNames.join(", ")}` : "the set"}` +
         (disk.catalogue ? `, with its catalogue (${disk.catalogue})` : "") + (other ? `, and ${other}` : "");
}

// "disk 3", "disks 1 to 22", "disks 2, 5".
function whichDisks(h) {
  const run = h.length > 1 && h[h.length - 1] - h[0] === h.length - 1;
  return h.length === 1 ? `disk ${h[0]}` : run ? `disks ${h[0]} to ${h[h.length - 1]}` : `disks ${h.join(", ")}`;
}

function describeDisk(disk) {
  if (disk.state === "checking") return "image, being read…";
  if (disk.refused) return `cannot be used: ${disk.refused}`;
  if (disk.format) {
    return `${disk.format} image, ${formatBytes(disk.sectors * sectorBytes)} of sectors${describeUnreadable(disk)}${describeRescue(disk)}`;
  }
  if (disk.kind === "image") return `image, ${formatBytes(disk.file.size)}${describeRescue(disk)}`;
  if (disk.standIn) return `no image: an empty disk stands in for disk ${disk.standIn}, which was not given, and its files are lost`;
  return `folder, ${disk.files.length} file${disk.files.length === 1 ? "" : "s"}`;
}

// In plain words: a sector is a piece of the disk, and a file that lies
// on one that was lost cannot be whole.
function describeUnreadable(disk) {
  if (!disk.unreadable) return "";
  return `; ${disk.unreadable.toLocaleString("en")} of its ${disk.sectors.toLocaleString("en")} sectors (pieces of ${sectorBytes} bytes) ` +
         "could not be read when the disk was imaged: a file stored on " + (disk.unreadable === 1 ? "it" : "them") +
         " cannot come back whole";
}

// A rescue map that came with the image: what it marks as not rescued,
// which the program reads as data errors; or why it is not used.
function describeRescue(disk) {
  const r = disk.rescue;
  if (!r) return "";
  if (disk.format) {
    return `; the rescue map that came with it (${r.name}) is not used: a rescue map describes a raw image byte for byte, ` +
           `and this is ${/^[aeiou]/i.test(disk.format) ? "an" : "a"} ${disk.format} image, whose own records say which sectors could not be read`;
  }
  if (r.why) return "";  // refused: the line says why
  if (!r.unrescued) return `; a rescue map came with it (${r.name}): it marks every byte as rescued`;
  return `; a rescue map came with it (${r.name}): it marks ${formatBytes(r.unrescued)} as not rescued, ` +
         "which the program reads as data errors: a file stored there cannot come back whole";
}

export function renderDisks(focus) {
  const { disks } = state;
  const list = $("disk-list");
  list.textContent = "";
  disks.forEach((disk, index) => {
    const item = document.createElement("li");
    const label = document.createElement("span");
    label.className = "disk-name";
    label.append(breakableName(disk.name));
    const kind = document.createElement("span");
    kind.className = disk.refused ? "disk-kind refused" : damaged(disk) ? "disk-kind damaged" : "disk-kind";
    kind.textContent = ` (${describeDisk(disk)})`;
    item.append(label, kind);
    if (describeHolds(disk)) {
      const place = document.createElement("span");
      place.className = "disk-place";
      place.textContent = ` ${describeHolds(disk)}`;
      item.append(place);
    }
    const actions = document.createElement("span");
    actions.className = "disk-buttons";
    const button = (text, title, enabled, action, key) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.setAttribute("aria-label", `${title} ${disk.name}`);
      b.title = title;
      b.disabled = !enabled;
      b.dataset.key = `${key}-${index}`;
      b.addEventListener("click", action);
      actions.append(b);
    };
    button("↑", "Move up:", index > 0, () => moveDisk(index, -1), "up");
    button("↓", "Move down:", index < disks.length - 1, () => moveDisk(index, 1), "down");
    button("✕", "Remove:", true, () => removeDisk(index), "remove");
    item.append(actions);
    list.append(item);
  });
  $("disk-actions").hidden = disks.length === 0;
  if (focus) {
    const target = list.querySelector(`[data-key="${focus}"]`);
    if (target && !target.disabled) target.focus();
    else if (list.querySelector("button:not([disabled])")) list.querySelector("button:not([disabled])").focus();
  }
}

function moveDisk(index, step) {
  const { disks } = state;
  const to = index + step;
  if (to < 0 || to >= disks.length) return;
  [disks[index], disks[to]] = [disks[to], disks[index]];
  state.moves++;
  $("disks-note").textContent = `${disks[to].name} is now disk ${to + 1}.`;
  disksChanged(`${step < 0 ? "up" : "down"}-${to}`);
}

function removeDisk(index) {
  const [gone] = state.disks.splice(index, 1);
  state.moves++;
  $("disks-note").textContent = `${gone.name} removed.`;
  disksChanged(`remove-${Math.min(index, state.disks.length - 1)}`);
}

export function disksChanged(focus) {
  renderDisks(focus);
  hideProblem();
  // Restore waits for a catalogue: disk 1's listing enables it, and a list
  // whose disk 1 is still the listed one keeps it while it is read again
  // (and only while a file of it is chosen).
  $("restore").disabled = !canRestore();
  readyRun(listSet());
}

// Disk 1's catalogue read again, and then which disks are of another set,
// before the run is readied.
function listSet() {
  return checkCatalogue().then(() => judgeSetDisks(state.listing));
}

// What each image that is not named as a raw one is: one in a format that
// the program reads itself is given to it as it came; any other goes to the
// archive worker. The list and the readied run follow each answer.
function checkImages(found) {
  for (const disk of found) {
    if (disk.kind !== "image" && !disk.flux) continue;
    disk.original = disk.file;
    disk.state = "checking";
    const pending = (disk.flux ? identifyStreams(disk) : identify(disk)).then(() => {
      disk.state = null;
      useRescueMap(disk);
    });
    state.checking.add(pending);
    pending.finally(() => {
      state.checking.delete(pending);
      if (state.disks.includes(disk)) {
        renderDisks();
        readyRun(state.disks[0] === disk ? listSet() : null);
      }
    });
  }
}

// A folder of KryoFlux streams: the program's word on the disk they
// hold, as for an image.
async function identifyStreams(disk) {
  await takeSurvey(disk, () => surveyStreams(disk.name, disk.files));
}

// The program's word on a disk (ask: its survey) taken into it: where it
// stands in the set, and the format it reads and its sectors. Resolves
// with the survey; with null when the program refuses the disk
// (disk.refused says why). A survey that fails says nothing, and the
// program says what the disk is at the run.
async function takeSurvey(disk, ask) {
  let survey = {};
  try {
    survey = await ask();
  } catch {
    survey = {};
  }
  if (survey.refused !== undefined) {
    disk.refused = survey.refused;
    return null;
  }
  takePlace(disk, survey);
  if (survey.format) Object.assign(disk, { format: survey.format, sectors: survey.sectors, unreadable: survey.unreadable });
  return survey;
}

// A flux image by its first bytes: an SCP or HFE file is the program's
// to read, as it comes, and never goes to the archive worker, which would
// read its tens of megabytes whole.
async function isFluxImage(file) {
  const head = String.fromCharCode(...new Uint8Array(await file.slice(0, 8).arrayBuffer()));
  return ["SCP", "HXCPICFE", "HXCHFEV3"].some((signature) => head.startsWith(signature));
}

// The program's word on the image first: a format that it reads itself,
// with how many of its sectors cannot be read, or why the run would refuse
// it. Else libdsk's (expanded: disk.file is what a squeeze held, and a
// squeeze that holds no format of the program's goes to libdsk as such).
async function identify(disk, expanded = false) {
  const survey = await takeSurvey(disk, () => surveyImage(disk.file));
  if (!survey || survey.format) return;
  // A raw image is the program's to read as it is; its survey said all.
  if (rawImageName.test(disk.name) || await isFluxImage(disk.file)) return;
  const answer = await decodeImage(disk.name.split("/").pop(), disk.file, expanded);
  const asFile = (bytes) => new File([bytes], disk.name.split("/").pop(), { lastModified: disk.original.lastModified });
  if (answer.result === "expanded") {
    disk.file = asFile(answer.sectors);
    await identify(disk, true);
  } else if (answer.result === "decoded") {
    Object.assign(disk, { format: answer.format, decoded: true, file: asFile(answer.sectors),
                          sectors: answer.sectors.byteLength / sectorBytes, unreadable: answer.unreadable, map: answer.map });
    // The decoded sectors are a raw image: the program says what they hold.
    try {
      takePlace(disk, await surveyImage(new File([answer.sectors], "decoded.img")));
    } catch {
      // Which disk it holds is then unknown: it keeps its place by name.
    }
  } else if (answer.result === "refused") {
    disk.refused = answer.why;
  } else if (expanded) {
    // A squeeze of a raw image: the program is given the squeezed file, and
    // says, as on the command line, that it does not read it.
    disk.file = disk.original;
  }
}

// The program's word on which disk of a set the image holds (see
// src/dos/web/disk_survey.cpp).
function takePlace(disk, survey) {
  if (survey.holds === undefined) return;
  disk.holds = String(survey.holds).split(" ").filter(Boolean).map(Number).sort((a, b) => a - b);
  // Every disk it holds, this set's or another's (judgeSetDisks).
  disk.allHolds = disk.holds;
  disk.otherSet = [];
  disk.catalogue = survey.catalogue || null;
  disk.setNames = survey.set ? [].concat(survey.set) : [];
  disk.volumes = survey.volume || [];
}

// Once every image has been asked about.
export async function imagesChecked() {
  while (state.checking.size) await Promise.all([...state.checking]);
}

// Whether the disk's sectors, as the run will meet them, hold some that
// cannot be read: its own unreadable ones, or a rescue map's.
export function damaged(disk) {
  return Boolean(disk.unreadable || unrescuedBytes(disk));
}
