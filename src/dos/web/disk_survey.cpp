// For the page's list of disks, before any run: what the program makes of
// one image given as a drive, read through the same media as the drive
// reads it (an image in a format that quobrant reads itself, a folder of
// KryoFlux streams, or a raw image with its GNU ddrescue map). The page
// says on the image's line what the run will meet, and refuses an image or
// a map that the run would refuse, with the program's own words; it reads
// no image format of its own. It also learns which disk of a set the image
// holds, from the names in its root, so that it can put a list given in
// any order in the set's; and, once disk 1's catalogue is read, which of
// the disks that an image or a copied disk's folder holds are of another
// set, by the drive's own rule.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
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

// A name as one token of a line, whatever bytes a hostile root gives it:
// every byte but letters, digits and -_.!~*'() as %XX (as the page's
// encodeURIComponent writes a folder's names), read back by from_token.
std::string as_token(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string token;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      token += c;
    } else {
      token += '%';
      token += hex[byte >> 4];
      token += hex[byte & 15];
    }
  }
  return token;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string from_token(std::string_view token) {
  std::string name;
  for (size_t at = 0; at < token.size(); ++at) {
    if (token[at] == '%' && at + 2 < token.size() && hex_value(token[at + 1]) >= 0 && hex_value(token[at + 2]) >= 0) {
      name += static_cast<char>(hex_value(token[at + 1]) * 16 + hex_value(token[at + 2]));
      at += 2;
    } else {
      name += token[at];
    }
  }
  return name;
}

// What the root of the volume says of the set: "catalogue NAME" for
// RESTINFO or RESTCTRL (the set's disk 1), "holds N..." for the disk
// numbers of its volume files, "set NAME" for a one-file set's name, and
// "volume TOKEN" for each volume file's name (as_token), which the page
// gives back to quobrant_web_survey_set once it knows the set.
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
  std::vector<std::string> volumes;
  for (const fat_entry& entry : entries) {
    if (entry.is_directory) continue;
    const std::string name = fat_entry_name(entry);
    if (name == "RESTINFO" || name == "RESTCTRL") {
      std::fprintf(out, "catalogue %s\n", name.c_str());
      disks.insert(1);
    } else if (const std::optional<int32_t> disk = disk_number_of("????????", name)) {
      disks.insert(static_cast<uint32_t>(*disk));
      if (named_after_set(name)) set_names.insert(name.substr(0, name.find('.')));
      volumes.push_back(as_token(name));
    }
  }
  if (!disks.empty()) {
    std::fprintf(out, "holds");
    for (uint32_t disk : disks) std::fprintf(out, " %u", static_cast<unsigned>(disk));
    std::fprintf(out, "\n");
  }
  for (const std::string& name : set_names) std::fprintf(out, "set %s\n", name.c_str());
  for (const std::string& token : volumes) std::fprintf(out, "volume %s\n", token.c_str());
}

// The words of a line after its first, split at spaces.
std::vector<std::string> words_after_first(const std::string& line) {
  std::vector<std::string> words;
  size_t at = line.find(' ');
  while (at != std::string::npos) {
    const size_t next = line.find(' ', at + 1);
    std::string word = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (!word.empty()) words.push_back(std::move(word));
    at = next;
  }
  return words;
}

// The disk numbers among a disk's volume files that are of another set
// than the one of first_disks: those whose volume files of that number
// are all of no disk of that number of this set, as the drive judges a
// disk before it puts it in. A set of several files names its volumes
// FILEnnnn, as the program asks for them; a one-file set's are told apart
// by its name (put_set_place's "set").
std::vector<int32_t> numbers_of_another_set(const std::vector<std::string>& names,
                                            const std::vector<int16_t>& first_disks) {
  constexpr std::string_view stem = "FILE????";
  std::set<int32_t> numbers;
  for (const std::string& name : names)
    if (const std::optional<int32_t> number = disk_number_of(stem, name)) numbers.insert(*number);
  std::vector<int32_t> others;
  for (const int32_t number : numbers)
    if (holds_only_another_sets_disk(names, stem, number, first_disks)) others.push_back(number);
  return others;
}

// quobrant_web_survey_set's request: the "first" line's numbers, and each
// "disk" line's names.
bool read_set_request(const char* request_path, std::vector<int16_t>* first_disks,
                      std::vector<std::vector<std::string>>* disks) {
  std::FILE* request = std::fopen(request_path, "r");
  if (request == nullptr) return false;
  std::string line;
  for (int c = 0; (c = std::fgetc(request)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const std::vector<std::string> words = words_after_first(line);
    if (line.rfind("first", 0) == 0) {
      for (const std::string& word : words)
        first_disks->push_back(static_cast<int16_t>(std::strtol(word.c_str(), nullptr, 10)));
    } else if (line.rfind("disk", 0) == 0) {
      disks->emplace_back();
      for (const std::string& word : words) disks->back().push_back(from_token(word));
    }
    line.clear();
  }
  std::fclose(request);
  return true;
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

// Reads from request_path the set's first disks, "first N..." (each
// file's first disk, by volume number, as the catalogue gives them; 0 or
// less where it names none), then a "disk TOKEN..." line for each disk of
// the list with the names of its root (as put_set_place's "volume" lines
// give them, or encodeURIComponent's of a folder's names), and writes to
// host_out, for each disk line in turn, "another N..." with the disk
// numbers that it holds of another set only (none: "another"). The same
// rule as the drive's: the run passes over such a disk. Returns 0, or 2
// when a file cannot be read or written.
extern "C" EMSCRIPTEN_KEEPALIVE int quobrant_web_survey_set(const char* request_path, const char* host_out) {
  std::vector<int16_t> first_disks;
  std::vector<std::vector<std::string>> disks;
  if (!read_set_request(request_path, &first_disks, &disks)) return 2;
  std::FILE* out = std::fopen(host_out, "w");
  if (out == nullptr) return 2;
  for (const std::vector<std::string>& names : disks) {
    std::fprintf(out, "another");
    for (const int32_t number : numbers_of_another_set(names, first_disks))
      std::fprintf(out, " %d", static_cast<int>(number));
    std::fprintf(out, "\n");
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
