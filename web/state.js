// The page's one state: every module reads and changes the page through
// this object, so that what the page holds is in one place.
//
// disks: [{kind: "image", name, file, state?, format?, decoded?, unreadable?,
//          sectors?, refused?, map?, rescue?, original?, holds?, catalogue?, setNames?,
//          allHolds?, otherSet?, volumes?}
//         | {kind: "folder", name, files: [{path, file}], holds, catalogue, setNames, standIn?}]
//   state: "checking" while the program or libdsk is asked what the image
//   is; format: its format's name for people (one that the program reads
//   itself, or one that libdsk decoded, then decoded is true and file holds
//   the raw sectors); sectors and unreadable: how many it has, and how many
//   of them could not be read when the disk was imaged; rescue: the GNU
//   ddrescue map that came with the image (see maps.js); map: the map (a
//   Blob) that the run gives the program with --map; original: the image as
//   it was given; holds: the disk numbers of the set whose volume files
//   it holds (1 with the catalogue, named in catalogue), setNames: the
//   names of one-file sets its volumes are named after; allHolds, otherSet
//   and volumes: every disk number it holds, those of them that are another
//   set's (judgeSetDisks in disks.js; holds is then the rest), and its root
//   names as the program's survey gives them; standIn: an empty
//   disk put in for disk standIn of the set, which was not given.
export const state = {
  disks: [],
  listing: null,            // the catalogue rows of disk 1
  choice: null,             // the files chosen from it: see choice.js
  moves: 0,                 // the person's moves and removals: a list they ordered is not sorted again
  lastResult: null,         // the last restore's rows, for the downloads
  hostOptions: new Set(),   // the host options this build knows (from --help)
  catalogueCheck: 0,        // the latest reading of disk 1's catalogue
  program: {                // the program's worker
    worker: null,
    ready: null,
    queue: Promise.resolve(),  // the worker does one thing at a time
    counter: 0,                // ids of requests
    readied: null,             // {id, snapshot}: the run readied before Restore
  },
  archive: {                // the archive worker (libdsk)
    worker: null,
    ready: null,
    queue: Promise.resolve(),
    counter: 0,
  },
  checking: new Set(),      // the images still being asked about (disks.js)
  console: {
    lines: [],                 // lines not yet on the pane
    frame: 0,
    due: null,                 // brings the progress bar up to date, when it is behind
  },
};

export const $ = (id) => document.getElementById(id);

// For tests: ?preload=BYTES sets how large a set the worker reads into
// memory before a run (larger ones are read as the program needs them).
export const preloadBytes = (() => {
  const value = new URLSearchParams(location.search).get("preload");
  return value !== null && /^\d+$/.test(value) ? Number(value) : undefined;
})();
