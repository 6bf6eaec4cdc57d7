// ESLint for the web edition's code (tests/web/run runs it): the page's
// modules, its two workers and the zip writer (plain worker scripts), and
// the script that puts the page together.
import js from "@eslint/js";
import globals from "globals";

const rules = {
  ...js.configs.recommended.rules,
  "no-unused-vars": ["error", { caughtErrors: "none" }],
  "no-var": "error",
  "prefer-const": "error",
  eqeqeq: "error",
};

export default [
  { ignores: ["node_modules/", "libdsk/"] },
  {
    // The page: ES modules in the browser.
    files: ["*.js"],
    ignores: ["worker.js", "archive-worker.js", "zip.js", "assemble.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: globals.browser },
    rules,
  },
  {
    // The workers: plain scripts, which importScripts puts side by side
    // (the module that Emscripten made, fflate, the zip writer).
    files: ["worker.js", "archive-worker.js", "zip.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: { ...globals.worker, createQuobrant: "readonly", createDecoder: "readonly", fflate: "readonly" },
    },
    rules,
  },
  { files: ["worker.js"], languageOptions: { globals: { makeZip: "readonly" } } },
  {
    files: ["assemble.js", "eslint.config.mjs"],
    languageOptions: { ecmaVersion: 2022, sourceType: "commonjs", globals: globals.node },
    rules,
  },
  { files: ["eslint.config.mjs"], languageOptions: { sourceType: "module" } },
];
