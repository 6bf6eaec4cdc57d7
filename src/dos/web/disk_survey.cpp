// For the page's list of disks, before any run: what the program makes of
// one image given as a drive, read through the same media as the drive
// reads it (an image in a format that quobrant reads itself, a folder of
// KryoFlux streams, or a raw image with its GNU ddrescue map). The page
// says on the image's line what the run will meet, and refuses an image or
// a map that the run would refuse, with the program's own words; it reads
// no image format of its own. It also learns which disk of a set the image
// holds, from the names in its root, so that it can put a list given in
// any order in the set's.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/bytes.h"
#include "dos/disk_numbers.h"
#include "dos/disk/fat_filesystem.h"
#include "dos/disk/rescue_map.h"
#include "dos/disk/sectors.h"
#include "dos/images/archive_formats.h"
#include "dos/images/formats.h"
#include "dos/images/floppy_medium.h"
#include "dos/images/kryoflux_folder.h"
#include "dos/unix/host_io.h"
#include "dos/unix/media.h"

namespace {

// The format that the drive would read the image with, as the drive
// chooses it: CFI by its name, every other by its signature.
const floppy_format* own_format_of(const std::string& path) {
  std::array<uint8_t, floppy_signature_bytes> head{};
  size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
  }
  return own_floppy_format_of_file(path, std::span(head).first(got));
}

// The sectors that cannot be read, one at a time, as the volume would
// meet them.
uint64_t unreadable_sectors(sector_source& source) {
  std::array<uint8_t, dos_sector_bytes> sector{};
  uint64_t unreadable = 0;
  for (uint64_t at = 0; at < source.sector_count(); ++at) {
    uint32_t good = 0;
    if (source.read(at, 1, sector, &good) != dos_ok) ++unreadable;
  }
  return unreadable;
}

// The bytes of an image of image_bytes that the map does not mark as
// rescued.
uint64_t unrescued_bytes(const rescue_map& map, uint64_t image_bytes) {
  uint64_t bytes = 0;
  for (const byte_area& area : map.unfinished) {
    if (area.begin >= image_bytes) break;
    bytes += std::min(area.end, image_bytes) - area.begin;
  }
  return bytes;
}

// A multi-file set names its volumes FILEnnnn; a one-file set after the
// set itself, which tells one such set from another.
bool named_after_set(const std::string& name) {
  const std::string base = name.substr(0, name.find('.'));
  if (base.size() != 8 || base.compare(0, 4, "FILE") != 0) return true;
  return !std::all_of(base.begin() + 4, base.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// What the root of the volume says of the set: "catalogue NAME" for
// RESTINFO or RESTCTRL (the set's disk 1), "holds N..." for the disk
// numbers of its volume files, and "set NAME" for a one-file set's name.
void put_set_place(std::FILE* out, std::unique_ptr<sector_source> source) {
  std::string why;
  std::optional<fat_filesystem> volume = fat_filesystem_open(std::move(source), &why);
  if (!volume) return;
  fat_entry root{};
  std::vector<fat_entry> entries;
  if (fat_filesystem_lookup(*volume, {}, &root) != dos_ok) return;
  fat_filesystem_list(*volume, root, &entries);  // the entries before any damage still tell
  std::set<uint32_t> disks;
  std::set<std::string> set_names;
  for (const fat_entry& entry : entries) {
    if (entry.is_directory) continue;
    const std::string name = fat_entry_name(entry);
    if (name == "RESTINFO" || name == "RESTCTRL") {
      std::fprintf(out, "catalogue %s\n", name.c_str());
      disks.insert(1);
    } else if (const std::optional<int32_t> disk = disk_number_of("????????", name)) {
      disks.insert(static_cast<uint32_t>(*disk));
      if (named_after_set(name)) set_names.insert(name.substr(0, name.find('.')));
    }
  }
  if (!disks.empty()) {
    std::fprintf(out, "holds");
    for (uint32_t disk : disks) std::fprintf(out, " %u", static_cast<unsigned>(disk));
    std::fprintf(out, "\n");
  }
  for (const std::string& name : set_names) std::fprintf(out, "set %s\n", name.c_str());
}

// One "name value" line of an answer.
void put(std::FILE* out, const char* name, uint64_t value) {
  std::fprintf(out, "%s %llu\n", name, static_cast<unsigned long long>(value));
}

// "format", then "sectors", "unreadable" and the set's place, or
// "refused" and why, for a medium in a format that quobrant reads itself.
void put_own_format(std::FILE* out, std::string_view key, std::unique_ptr<medium_source> medium) {
  const std::string_view name = archive_format_by_key(key)->name;
  std::fprintf(out, "format %.*s\n", static_cast<int>(name.size()), name.data());
  std::unique_ptr<sector_source> source;
  std::string why;
  if (medium->open_medium(&source, &why) != dos_ok) {
    std::fprintf(out, "refused %s\n", why.c_str());
    return;
  }
  put(out, "sectors", source->sector_count());
  put(out, "unreadable", unreadable_sectors(*source));
  put_set_place(out, std::move(source));
}

bool answer(std::FILE* out) { return out != nullptr && std::fclose(out) == 0; }

}  // namespace

// Writes to host_out what the drive makes of the image at image_path (a
// file, or a folder of KryoFlux streams), one "name value" line each: for
// an image in a format that quobrant reads itself, "format" (its name),
// "sectors" and "unreadable" (its sectors, and those that cannot be read),
// or "refused" and why the run would refuse it, as the program says it;
// and for any image whose volume can be read (raw, or in such a format),
// what its root says of the set: "catalogue", "holds" and "set" (see
// put_set_place). Returns 0, or 2 when host_out cannot be written.
extern "C" EMSCRIPTEN_KEEPALIVE int quobrant_web_survey_image(const char* image_path, const char* host_out) {
  std::FILE* out = std::fopen(host_out, "w");
  if (out == nullptr) return 2;
  struct stat status;
  std::vector<kryoflux_stream_path> streams;
  if (::stat(image_path, &status) == 0 && S_ISDIR(status.st_mode) && kryoflux_streams_of_folder(image_path, &streams)) {
    // A folder of KryoFlux streams is one disk, as the drive takes it.
    put_own_format(out, "kryoflux", kryoflux_folder_medium(std::move(streams)));
  } else if (const floppy_format* own = own_format_of(image_path)) {
    put_own_format(out, own->key, floppy_medium(image_path, *own));
  } else {
    // Read as a raw image, as the drive reads any file that is in no
    // format it knows; an archive image's bytes hold no volume, and say
    // nothing here.
    std::unique_ptr<sector_source> source;
    std::string why;
    if (raw_image_medium(image_path, std::string())->open_medium(&source, &why) == dos_ok)
      put_set_place(out, std::move(source));
  }
  return answer(out) ? 0 : 2;
}

// Writes to host_out what --map makes of the map at map_path beside a raw
// image of image_bytes: "unrescued" and the bytes of the image that it
// does not mark as rescued, or "refused" and why the run would refuse the
// map, as the program says it. Returns 0, or 2 when host_out cannot be
// written.
extern "C" EMSCRIPTEN_KEEPALIVE int quobrant_web_survey_map(const char* map_path, double image_bytes,
                                                             const char* host_out) {
  std::FILE* out = std::fopen(host_out, "w");
  if (out == nullptr) return 2;
  rescue_map map;
  struct stat state;
  std::string why;
  if (read_rescue_map_file(map_path, &map, &state, &why))
    put(out, "unrescued", unrescued_bytes(map, static_cast<uint64_t>(image_bytes)));
  else
    std::fprintf(out, "refused %s\n", why.c_str());
  return answer(out) ? 0 : 2;
}
