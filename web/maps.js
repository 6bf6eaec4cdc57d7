// Rescue maps that come with raw images. A GNU ddrescue map comes beside
// the image it describes: disk1.img with disk1.map or disk1.img.map (or
// .log). It is no disk: it goes with its image, and the program, given it
// with --map, reads the areas it marks as not rescued as data errors (what
// ddrescue left there is no data of the disk's). The program reads the map
// before any run, to say on the image's line how much was not rescued, and
// to refuse a map that the run would refuse, in its own words.
import { surveyMap } from "./program.js";

// Raw images by their names: the program reads these as they are. Every
// other image is asked about first (disks.js).
export const rawImageName = /\.(img|ima|vfd|flp|raw|dd)$/i;

// maps: [{name, file}] as classify found them; images: the disks they may
// go with. A .log that does not read as a map is left out as before.
export async function pairRescueMaps(maps, images, leftOut) {
  const paired = [];
  const orphans = [];
  for (const m of maps) {
    const image = imageOfMap(m.name, images);
    const read = await readRescueMap(m, image);
    if (/\.log$/i.test(m.name) && !read.readsAsMap) {
      leftOut.push(m.name);
      continue;
    }
    if (!image) {
      orphans.push(m.name);
      continue;
    }
    image.rescue = read;
    useRescueMap(image);
    paired.push([m.name, image.name]);
  }
  return { paired, orphans };
}

// The image a map is named after, in the same folder: the map's name less
// ".map" is the image's name, or the image's name less its extension. A
// raw image's name first, when both a raw and another image would do.
function imageOfMap(mapName, images) {
  const base = mapName.replace(/\.[^./]*$/, "").toLowerCase();
  const fits = images.filter((d) => d.kind === "image" && !d.rescue &&
    (d.name.toLowerCase() === base || d.name.replace(/\.[^./]*$/, "").toLowerCase() === base));
  return fits.find((d) => rawImageName.test(d.name)) || fits[0] || null;
}

// {name, file, unrescued} (the bytes of the image that the map does not
// mark as finished, as the program counts them) or {name, why}, the
// program's words; readsAsMap: whether the file is a map at all (its first
// line that is not a comment is a status line), which is all that makes a
// .log one.
async function readRescueMap(m, image) {
  let answer;
  try {
    answer = await surveyMap(m.file, image ? image.file.size : 0);
  } catch (e) {
    answer = { refused: `it could not be read (${e.message})` };
  }
  if (answer.refused === undefined) return { name: m.name, file: m.file, unrescued: answer.unrescued, readsAsMap: true };
  const why = answer.refused;
  return { name: m.name, why, readsAsMap: /^(not )?a GNU ddrescue map file/.test(why) && !/status line$/.test(why) };
}

// A decoded archive image, or one that the program reads itself, is read
// from its own records: a ddrescue map, which describes raw bytes, is not
// given to the program for it. Any other image gets its map, once it is
// known to be raw.
export function useRescueMap(disk) {
  const r = disk.rescue;
  if (!r || disk.state === "checking" || disk.format) return;
  if (r.why) {
    if (!disk.refused) disk.refused = `its rescue map (${r.name}) is not one the program takes: ${r.why}`;
    return;
  }
  disk.map = r.file;
}

export function unrescuedBytes(disk) {
  return disk.rescue && !disk.format && !disk.rescue.why ? disk.rescue.unrescued : 0;
}
