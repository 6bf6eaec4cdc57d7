// For the page's list of disks, before any run: what the program makes of
// one image given as a drive, read through the same media as the drive
// reads it (an image in a format that quobrant reads itself, or a raw image
// with its GNU ddrescue map). The page says on the image's line what the
// run will meet, and refuses an image or a map that the run would refuse,
// with the program's own words; it reads no image format of its own.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/disk/rescue_map.h"
#include "dos/disk/sectors.h"
#include "dos/images/archive_formats.h"
#include "dos/images/formats.h"
#include "dos/images/floppy_medium.h"
#include "dos/unix/host_io.h"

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

// One "name value" line of an answer.
void put(std::FILE* out, const char* name, uint64_t value) {
  std::fprintf(out, "%s %llu\n", name, static_cast<unsigned long long>(value));
}

bool answer(std::FILE* out) { return out != nullptr && std::fclose(out) == 0; }

}  // namespace

// Writes to host_out what the drive makes of the image at image_path, one
// "name value" line each: for an image in a format that quobrant reads
// itself, "format" (its name), "sectors" and "unreadable" (its sectors,
// and those that cannot be read), or "refused" and why the run would
// refuse it, as the program says it; nothing for any other file. Returns
// 0, or 2 when host_out cannot be written.
extern "C" EMSCRIPTEN_KEEPALIVE int quobrant_web_survey_image(const char* image_path, const char* host_out) {
  std::FILE* out = std::fopen(host_out, "w");
  if (out == nullptr) return 2;
  if (const floppy_format* own = own_format_of(image_path)) {
    std::fprintf(out, "format %.*s\n", static_cast<int>(archive_format_by_key(own->key)->name.size()),
                 archive_format_by_key(own->key)->name.data());
    std::unique_ptr<sector_source> source;
    std::string why;
    if (floppy_medium(image_path, *own)->open_medium(&source, &why) != dos_ok) {
      std::fprintf(out, "refused %s\n", why.c_str());
    } else {
      put(out, "sectors", source->sector_count());
      put(out, "unreadable", unreadable_sectors(*source));
    }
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
