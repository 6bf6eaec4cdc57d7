// The choice of files: a checkbox for each file of the set's listing and
// for each folder (its whole tree), and the program's --only patterns that
// say that choice in the fewest words: a folder wholly chosen is one tree
// pattern (\WP51\), a file chosen in a folder partly chosen is its stored
// path (\WP51\DOC\A.TXT), and a choice of every file is no --only at all.
import { $, state } from "./state.js";
import { breakableName, formatBytes, formatDosStamp } from "./words.js";

// A stored path's names as the program matches them for --only: without
// its drive letter, parted at "\" and "/", empty names (a doubled or
// leading separator) none; "." and ".." are names like any other.
function pathNames(path) {
  return path.replace(/^[^\\/]:/, "").split(/[\\/]/).filter(Boolean);
}

// Names compared as DOS compares them: ASCII letters without regard to case.
const upper = (name) => name.replace(/[a-z]/g, (c) => c.toUpperCase());

// The listing's files as a tree of folders: {names, folders: Map(upper
// name -> node), files: [file], all: [file] (the whole tree's), first
// (the lowest number in it, which orders a folder among its siblings)}.
function treeOf(files) {
  const node = (names) => ({ names, folders: new Map(), files: [], all: [], first: Infinity });
  const root = node([]);
  for (const file of files) {
    const names = pathNames(file.path);
    let at = root;
    const visit = (n) => { n.all.push(file); n.first = Math.min(n.first, file.number); };
    visit(root);
    for (const name of names.slice(0, -1)) {
      const key = upper(name);
      if (!at.folders.has(key)) at.folders.set(key, node([...at.names, name]));
      at = at.folders.get(key);
      visit(at);
    }
    at.files.push(file);
  }
  return root;
}

// A folder's files and subfolders in the order of the catalogue.
function childrenOf(node) {
  return [...node.files.map((file) => ({ file, first: file.number })),
          ...[...node.folders.values()].map((folder) => ({ folder, first: folder.first }))]
    .sort((a, b) => a.first - b.first);
}

// The choice: the numbers of the listing's files that are not chosen, kept
// while disk 1 is read again, and made afresh (every file chosen) for a
// new disk 1.
export function takeListing(listing) {
  const known = new Set(listing.files.map((f) => f.number));
  const kept = state.choice && state.choice.disk === listing.disk ? [...state.choice.unchosen].filter((n) => known.has(n)) : [];
  state.choice = { disk: listing.disk, unchosen: new Set(kept), tree: treeOf(listing.files) };
}

const chosen = (file) => !state.choice.unchosen.has(file.number);

export function chosenCount() {
  if (!state.listing || !state.choice) return 0;
  return state.listing.files.filter(chosen).length;
}

// Restore waits for a catalogue that lists files, on disk 1 of the list as
// it is, and for at least one file chosen.
export function canRestore() {
  return Boolean(state.listing && state.listing.disk === state.disks[0] && chosenCount() > 0);
}

// The numbers of the files not chosen, for the run to tell its rows by.
export function unchosenNumbers() {
  return new Set(state.listing && state.choice ? state.choice.unchosen : []);
}

// A name as a part of a pattern. The program reads its arguments as bytes
// of code page 437 and the page has a name's characters: a character
// beyond ASCII is one byte there, which "?" stands for; "?" and "*" in a
// stored name are the program's wildcards all the same (see mismatches).
const patternName = (name) => name.replace(/[^\x20-\x7e]/gu, "?");

// The --only arguments for the choice: none when every file is chosen.
export function onlyArgs() {
  if (!state.listing || !state.choice || chosenCount() === state.listing.files.length) return [];
  return patternsOf(state.choice.tree).flatMap((pattern) => ["--only", pattern]);
}

function patternsOf(node) {
  const count = node.all.filter(chosen).length;
  if (count === 0) return [];
  if (count === node.all.length && node.names.length) return [`\\${node.names.map(patternName).join("\\")}\\`];
  return childrenOf(node).flatMap(({ file, folder }) => (folder ? patternsOf(folder)
    : chosen(file) ? [`\\${pathNames(file.path).map(patternName).join("\\")}`] : []));
}

// What the patterns choose, as the program matches them: name by name,
// the stem and the extension each on its own, "?" one character (or none
// at the end of its part), "*" the rest of its part, ASCII letters in
// either case; a pattern that ends in "\" a folder's whole tree.
function partMatches(pattern, part) {
  const star = pattern.indexOf("*");
  const filled = star < 0 ? pattern : pattern.slice(0, star) + "?".repeat(Math.max(0, [...part].length - star));
  const p = [...filled];
  const s = [...upper(part)];
  for (let at = 0; at < Math.max(p.length, s.length); at++) {
    if (at < p.length && p[at] === "?") continue;
    if (at >= p.length || at >= s.length || upper(p[at]) !== s[at]) return false;
  }
  return true;
}

function nameMatches(pattern, name) {
  const split = (n) => (n.includes(".") ? [n.slice(0, n.indexOf(".")), n.slice(n.indexOf(".") + 1)] : [n, ""]);
  const [stem, extension] = split(pattern);
  const [nameStem, nameExtension] = split(name);
  return partMatches(stem, nameStem) && partMatches(extension, nameExtension);
}

function patternMatches(pattern, path) {
  const names = pathNames(path);
  const wanted = pathNames(pattern);
  const tree = /[\\/]$/.test(pattern);
  if (!names.length || (tree ? names.length <= wanted.length : names.length !== wanted.length)) return false;
  return wanted.every((w, at) => nameMatches(w, names[at]));
}

// The files whose fate the patterns would not say as the person chose: a
// stored name that holds "*" or "?", a name beyond ASCII that its "?"
// stands for, two names that differ only in case, a path of no names.
function mismatches(args) {
  const patterns = args.filter((a, i) => i % 2 === 1);
  if (!patterns.length) return [];
  return state.listing.files.filter((f) => patterns.some((p) => patternMatches(p, f.path)) !== chosen(f));
}

// The listing as a tree: a row for each folder (its checkbox chooses the
// whole tree), then its files and subfolders in the catalogue's order; a
// file's row keeps the program's columns and its stored path.
export function renderListing(files) {
  const body = $("set-table").tBodies[0];
  body.textContent = "";
  const { tree } = state.choice;
  const rows = [];
  const walk = (node, depth) => {
    for (const { file, folder } of childrenOf(node)) {
      if (folder) {
        rows.push(folderRow(folder, depth));
        walk(folder, depth + 1);
      } else {
        rows.push(fileRow(file, depth));
      }
    }
  };
  walk(tree, 0);
  body.append(...rows);
  $("choice-actions").hidden = files.length === 0;
  showChoice();
}

function checkbox(label) {
  const box = document.createElement("input");
  box.type = "checkbox";
  box.className = "choose";
  box.setAttribute("aria-label", label);
  return box;
}

function fileRow(f, depth) {
  const tr = document.createElement("tr");
  tr.dataset.number = String(f.number);
  const d = f.detail;
  for (const [text, cls] of [[String(f.number), "num"], [f.path, "name"], [formatBytes(f.size), "num"],
                             [d ? formatDosStamp(d.date, d.time) : "", ""], [d && d.firstDisk > 0 ? String(d.firstDisk) : "", "num"],
                             [f.method === "LZW" ? "compressed" : "as it was", ""]]) {
    const td = document.createElement("td");
    if (cls === "name") {
      td.className = "name";
      td.style.setProperty("--depth", String(depth));
      const label = document.createElement("label");
      label.append(checkbox(`Restore ${f.path}`), breakableName(text));
      td.append(label);
    } else {
      td.textContent = text;
      if (cls) td.className = cls;
    }
    tr.append(td);
  }
  return tr;
}

function folderRow(folder, depth) {
  const tr = document.createElement("tr");
  tr.className = "folder";
  tr.dataset.folder = folder.names.map(upper).join("\\");
  const path = `\\${folder.names.join("\\")}\\`;
  const td = (text = "", cls = "") => {
    const cell = document.createElement("td");
    cell.textContent = text;
    if (cls) cell.className = cls;
    return cell;
  };
  const name = td();
  name.className = "name";
  name.style.setProperty("--depth", String(depth));
  const label = document.createElement("label");
  label.append(checkbox(`Restore the folder ${path} and everything in it`), breakableName(path),
               ` (${folder.all.length} file${folder.all.length === 1 ? "" : "s"})`);
  name.append(label);
  tr.append(td(), name, td(formatBytes(folder.all.reduce((n, f) => n + f.size, 0)), "num"), td(), td(), td());
  return tr;
}

// The folder of a row, by its key: the tree's node.
function folderOf(key) {
  let node = state.choice.tree;
  for (const name of key.split("\\")) node = node.folders.get(name);
  return node;
}

// The checkboxes as the choice is, the folders' mixed when part of their
// tree is chosen, and the choice in words beside Restore.
function showChoice() {
  const body = $("set-table").tBodies[0];
  for (const tr of body.rows) {
    const box = tr.querySelector("input.choose");
    if (tr.dataset.number) {
      box.checked = !state.choice.unchosen.has(Number(tr.dataset.number));
    } else {
      const all = folderOf(tr.dataset.folder).all;
      const count = all.filter(chosen).length;
      box.checked = count === all.length;
      box.indeterminate = count > 0 && count < all.length;
    }
  }
  const total = state.listing ? state.listing.files.length : 0;
  const count = chosenCount();
  const args = onlyArgs();
  const off = mismatches(args);
  let text;
  if (!total) text = "";
  else if (count === total) text = `Every file of the set is chosen (${total}).`;
  else if (count === 0) text = "No file is chosen: choose at least one in the set's list to restore.";
  else {
    const said = args.filter((a, i) => i % 2 === 1).map((p) => (p.endsWith("\\") ? `${p} (the folder and everything in it)` : p));
    text = `${count} of the set's ${total} files are chosen: ${fewOf(said)}.`;
  }
  const extra = off.filter((f) => !chosen(f)).map((f) => f.path);
  const left = off.filter(chosen).map((f) => f.path);
  if (off.length) {
    text += " The program takes \"*\" and \"?\" in a name as wildcards, and letters in either case as one: with this choice it would " +
      [extra.length ? `restore ${fewOf(extra)} too` : "", left.length ? `leave out ${fewOf(left)}` : ""].filter(Boolean).join(", and ") + ".";
  }
  $("choice-note").textContent = text;
  $("choice-summary").textContent = text;
}

// A list of names in words, the first few of a long one.
function fewOf(names, most = 6) {
  return names.length <= most ? names.join(", ") : `${names.slice(0, most).join(", ")} and ${names.length - most} more`;
}

// Restore follows the choice, except while a run is going (Stop shown).
function choiceChanged() {
  showChoice();
  if ($("stop").hidden) $("restore").disabled = !canRestore();
}

export function setUpChoice() {
  $("set-table").tBodies[0].addEventListener("change", (e) => {
    const box = e.target;
    if (!box.classList || !box.classList.contains("choose") || !state.choice) return;
    const tr = box.closest("tr");
    const files = tr.dataset.number ? state.listing.files.filter((f) => f.number === Number(tr.dataset.number))
      : folderOf(tr.dataset.folder).all;
    for (const f of files) {
      if (box.checked) state.choice.unchosen.delete(f.number);
      else state.choice.unchosen.add(f.number);
    }
    choiceChanged();
  });
  $("choose-all").addEventListener("click", () => {
    if (!state.choice) return;
    state.choice.unchosen.clear();
    choiceChanged();
  });
  $("choose-none").addEventListener("click", () => {
    if (!state.choice || !state.listing) return;
    state.choice.unchosen = new Set(state.listing.files.map((f) => f.number));
    choiceChanged();
  });
}
