// The downloads: the whole restore as one zip file, whose entries keep
// their DOS dates, or one file on its own. The worker holds the restored
// files; the page only asks it for them.
import { $, state } from "./state.js";
import { showProblem } from "./problems.js";
import { workerRequest } from "./program.js";
import { dosStampTime } from "./words.js";

// work() with the button disabled and saying what goes on; a failure is
// shown as what could not be made.
async function whileBusy(buttonId, busyLabel, what, work) {
  const button = $(buttonId);
  button.disabled = true;
  const label = button.textContent;
  button.textContent = busyLabel;
  try {
    await work();
  } catch (e) {
    showProblem(`${what} could not be made: ${e.message}`);
  } finally {
    button.textContent = label;
    button.disabled = false;
  }
}

// makeReport() gives the report's text, which the zip holds when not every
// file came back.
export async function downloadZip(makeReport) {
  const { lastResult } = state;
  await whileBusy("download-zip", "Making the zip file…", "The zip file", async () => {
    const paths = lastResult.zipped.map((r) => r.output.path);
    const withReport = lastResult.rows.some((r) => r.state !== "restored" && r.state !== "unchosen") || Boolean(lastResult.unusable);
    const m = await workerRequest({ op: "zip", id: lastResult.id, paths, report: withReport ? makeReport() : null });
    save(m.blob, "restored.zip");
  });
}

// The restore as a BagIt bag, as the program made it, in a zip whose one
// folder holds the bag.
export async function downloadBag() {
  const { lastResult } = state;
  await whileBusy("download-bag", "Making the bag's zip file…", "The bag", async () => {
    const m = await workerRequest({ op: "bag", id: lastResult.id });
    save(m.blob, "restored-bag.zip");
  });
}

// One file as it was restored. A browser dates the file it saves with the
// moment of the download, whatever it is told: the file is handed over as
// a File of its DOS date and time all the same (local time, as DOS keeps
// it), for whatever reads that, and "Zip with its date" gives it in a zip
// of its own, whose entry carries the stamp for any unzip tool to set.
export async function downloadOne(path) {
  const { lastResult } = state;
  try {
    const m = await workerRequest({ op: "file", id: lastResult.id, path });
    const name = path.split("/").pop();
    save(new File([m.blob], name, { lastModified: dosStampTime(m.date, m.time) }), name);
  } catch (e) {
    showProblem(`${path} could not be saved: ${e.message}`);
  }
}

export async function downloadOneZipped(path) {
  const { lastResult } = state;
  try {
    const m = await workerRequest({ op: "zip", id: lastResult.id, paths: [path], single: true });
    save(m.blob, `${path.split("/").pop()}.zip`);
  } catch (e) {
    showProblem(`${path} could not be saved: ${e.message}`);
  }
}

// Hands the blob to the browser as a download of that name.
function save(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}
