// Words and numbers as the page shows them, and a few conversions.

// Names compared as people count: disk2 before disk10.
export function naturalCompare(a, b) {
  const split = (s) => s.toLowerCase().match(/\d+|\D+/g) || [];
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    if (x[i] === y[i]) continue;
    const dx = /^\d/.test(x[i]);
    const dy = /^\d/.test(y[i]);
    if (dx && dy) {
      const diff = Number(x[i]) - Number(y[i]);
      if (diff !== 0) return diff;
      if (x[i].length !== y[i].length) return x[i].length - y[i].length;
    }
    return x[i] < y[i] ? -1 : 1;
  }
  return x.length - y.length;
}

export function formatBytes(n) {
  return `${n.toLocaleString("en")} byte${n === 1 ? "" : "s"}`;
}

export function formatDosStamp(date, time) {
  const pad = (v) => String(v).padStart(2, "0");
  return `${1980 + (date >> 9)}-${pad((date >> 5) & 15)}-${pad(date & 31)} ` +
         `${pad(time >> 11)}:${pad((time >> 5) & 63)}:${pad((time & 31) * 2)}`;
}

// A DOS stamp as a moment of the browser's own clock, read as local time.
export function dosStampTime(date, time) {
  return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2).getTime();
}

// The one-file page's WebAssembly, given inside it as base64 text.
export function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A name as text that a narrow column breaks after its path separators
// (and dots and dashes) rather than anywhere: the name with a <wbr> after
// each, as a fragment to append.
export function breakableName(name) {
  const fragment = document.createDocumentFragment();
  for (const part of String(name).split(/(?<=[\\/._-])/)) {
    if (fragment.childNodes.length) fragment.append(document.createElement("wbr"));
    fragment.append(part);
  }
  return fragment;
}
