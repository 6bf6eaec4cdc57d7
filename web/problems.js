// The problem box: what went wrong, in words, with the buttons that can mend it.
import { $ } from "./state.js";

export function hideProblem() {
  $("problem").hidden = true;
  $("problem-actions").textContent = "";
}

export function showProblem(text, actions = []) {
  $("problem-text").textContent = text;
  const box = $("problem-actions");
  box.textContent = "";
  for (const [label, action] of actions) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", action);
    box.append(b);
  }
  $("problem").hidden = false;
}
