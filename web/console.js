// The console pane: the program's own lines, as it says them.
import { $, state } from "./state.js";

// Lines are put on the pane once a frame: scrolling to the end after each
// line lays the pane out again each time, and a restore of 100 disks says
// some hundreds of lines. The progress bar is brought up to date with them
// (state.console.due).
export function consoleClear() {
  state.console.lines = [];
  $("console").textContent = "";
}

export function consoleLine(text, stream) {
  state.console.lines.push({ text, stream });
  if (!state.console.frame) state.console.frame = requestAnimationFrame(flushConsole);
}

export function flushConsole(frameTime) {
  if (state.console.frame) cancelAnimationFrame(state.console.frame);
  state.console.frame = 0;
  if (state.console.due) state.console.due();
  state.console.due = null;
  if (!state.console.lines.length) return;
  const pane = $("console");
  const lines = document.createDocumentFragment();
  for (const { text, stream } of state.console.lines) {
    const line = document.createElement("span");
    if (stream === "err") line.className = "stderr";
    line.textContent = text + "\n";
    lines.append(line);
  }
  state.console.lines = [];
  pane.append(lines);
  // In a frame the pane is laid out for drawing anyway; the run's last
  // lines, put on at once, scroll in the next frame rather than lay the
  // page out an extra time before the result is shown.
  if (typeof frameTime === "number") pane.scrollTop = pane.scrollHeight;
  else requestAnimationFrame(() => { pane.scrollTop = pane.scrollHeight; });
}
