// A zip file of the restored tree. The zip's own date and time fields are
// DOS packed stamps, the same words that the backup set stored, so each
// entry carries its file's stamp unchanged, with no time zone between.
// fflate deflates the data; the container is written here so that the
// stamp is not first turned into a JavaScript Date in the browser's zone.
//
// makeZip([{path, data: bytes, date, time}], [emptyDirPath]) -> Blob
"use strict";
/* exported makeZip */

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(data) {
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = crcTable[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const zipLimit = 0xffffffff;  // without zip64, every size and offset fits 32 bits
const utf8Flag = 0x0800;

// A file's bytes as 0 to 255 over the same memory, whatever view of them
// came: an Int8Array reads every byte from 80h up as a negative number,
// which the deflater and the CRC would take for other values.
function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError("a zip entry's data must be bytes");
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Deflated only when that is smaller and inflates back to the very bytes:
// a deflater that went wrong costs room, never the file.
function zipEntry(path, given, date, time, isDir) {
  const data = asBytes(given);
  const name = new TextEncoder().encode(isDir ? path + "/" : path);
  let method = 0;
  let stored = data;
  if (!isDir && data.length > 0) {
    const packed = fflate.deflateSync(data, { level: 6 });
    if (packed.length > 0 && packed.length < data.length && sameBytes(fflate.inflateSync(packed), data)) {
      method = 8;
      stored = packed;
    }
  }
  return { name, method, stored, crc: isDir ? 0 : crc32(data), size: data.length, date, time, isDir };
}

function localHeader(e) {
  const h = new DataView(new ArrayBuffer(30));
  h.setUint32(0, 0x04034b50, true);
  h.setUint16(4, 20, true);
  h.setUint16(6, utf8Flag, true);
  h.setUint16(8, e.method, true);
  h.setUint16(10, e.time, true);
  h.setUint16(12, e.date, true);
  h.setUint32(14, e.crc, true);
  h.setUint32(18, e.stored.length, true);
  h.setUint32(22, e.size, true);
  h.setUint16(26, e.name.length, true);
  h.setUint16(28, 0, true);
  return new Uint8Array(h.buffer);
}

function centralHeader(e, offset) {
  const h = new DataView(new ArrayBuffer(46));
  h.setUint32(0, 0x02014b50, true);
  h.setUint16(4, 20, true);
  h.setUint16(6, 20, true);
  h.setUint16(8, utf8Flag, true);
  h.setUint16(10, e.method, true);
  h.setUint16(12, e.time, true);
  h.setUint16(14, e.date, true);
  h.setUint32(16, e.crc, true);
  h.setUint32(20, e.stored.length, true);
  h.setUint32(24, e.size, true);
  h.setUint16(28, e.name.length, true);
  h.setUint32(38, e.isDir ? 0x10 : 0x20, true);  // DOS attributes: directory, archive
  h.setUint32(42, offset, true);
  return new Uint8Array(h.buffer);
}

function endRecord(count, centralSize, centralOffset) {
  const h = new DataView(new ArrayBuffer(22));
  h.setUint32(0, 0x06054b50, true);
  h.setUint16(8, count, true);
  h.setUint16(10, count, true);
  h.setUint32(12, centralSize, true);
  h.setUint32(16, centralOffset, true);
  return new Uint8Array(h.buffer);
}

function makeZip(files, emptyDirs) {
  const now = new Date();
  const dirDate = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const dirTime = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const entries = files.map((f) => zipEntry(f.path, f.data, f.date, f.time, false))
    .concat(emptyDirs.map((d) => zipEntry(d, new Uint8Array(0), dirDate, dirTime, true)));
  if (entries.length > 0xffff) throw new Error("more than 65535 files: too many for one zip file");
  const parts = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    if (offset > zipLimit || e.size > zipLimit) throw new Error("the restore is larger than 4 GB: download its files one by one");
    const header = localHeader(e);
    central.push(centralHeader(e, offset), e.name);
    parts.push(header, e.name, e.stored);
    offset += header.length + e.name.length + e.stored.length;
  }
  const centralSize = central.reduce((n, part) => n + part.length, 0);
  if (offset + centralSize > zipLimit) throw new Error("the restore is larger than 4 GB: download its files one by one");
  return new Blob([...parts, ...central, endRecord(entries.length, centralSize, offset)], { type: "application/zip" });
}
