// libFuzzer target for the disk-image reader: any bytes taken as an image.
// When they open, the whole tree is walked (depth and entry count bounded,
// since a damaged directory may point back at the root or an ancestor),
// every file found is read in odd pieces and at odd offsets, and a few
// fixed paths are looked up. The reader must neither crash nor read
// outside the image, and a read must never give more than it was asked
// for or run past the size in the entry.
//
// Seeds: tests/fuzz/make-image-seeds DIR (images made by mtools and
// dosfstools).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/disk/fat_filesystem.h"

namespace {

constexpr int max_depth = 4;
constexpr size_t max_entries = 2000;
constexpr uint64_t max_bytes_read = 8u << 20;

struct walk_budget {
  size_t entries = 0;
  uint64_t bytes = 0;
};

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_known_result(uint16_t status) {
  return status == dos_ok || status == dos_sector_not_found || status == dos_general_failure ||
         status == dos_data_error;
}

void read_file(fat_filesystem& image, const fat_entry& entry, walk_budget* budget) {
  const fat_file file = fat_filesystem_file(image, entry);
  check(is_known_result(file.damage));
  std::vector<uint8_t> buffer(1021);
  uint32_t offset = 0;
  for (;;) {
    uint16_t done = 0xFFFF;
    const uint16_t status = fat_filesystem_read(image, file, offset, buffer, &done);
    check(is_known_result(status) && done <= buffer.size() && uint64_t{offset} + done <= entry.size);
    budget->bytes += done;
    if (status != dos_ok || done == 0 || budget->bytes > max_bytes_read) break;
    offset += done;
  }
  for (const uint32_t odd : {1u, 511u, 4097u, entry.size - 1, entry.size, entry.size + 1}) {
    uint16_t done = 0xFFFF;
    const uint16_t status = fat_filesystem_read(image, file, odd, std::span<uint8_t>(buffer).first(700), &done);
    check(is_known_result(status) && done <= 700 && uint64_t{odd} + done <= std::max<uint64_t>(entry.size, odd));
  }
}

void walk(fat_filesystem& image, const fat_entry& directory, std::vector<std::string>* path, int depth,
          walk_budget* budget) {
  std::vector<fat_entry> entries;
  check(is_known_result(fat_filesystem_list(image, directory, &entries)));
  for (const fat_entry& entry : entries) {
    if (++budget->entries > max_entries) return;
    path->push_back(fat_entry_name(entry));
    fat_entry found;
    const uint16_t status = fat_filesystem_lookup(image, *path, &found);
    check(status == dos_ok || status == dos_file_not_found || status == dos_path_not_found ||
          is_known_result(status));
    if (entry.is_directory) {
      if (depth < max_depth) walk(image, entry, path, depth + 1, budget);
    } else if (budget->bytes <= max_bytes_read) {
      read_file(image, entry, budget);
    }
    path->pop_back();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  std::optional<fat_filesystem> image = fat_filesystem_from_bytes(std::span<const uint8_t>(data, size), &why);
  if (!image) {
    check(!why.empty());
    return 0;
  }
  fat_entry root;
  check(fat_filesystem_lookup(*image, std::span<const std::string>(), &root) == dos_ok && root.is_directory);
  std::vector<std::string> path;
  walk_budget budget;
  walk(*image, root, &path, 0, &budget);

  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"restinfo"}, {"RESTCTRL.DAT"}, {"sub", "file0001.1"}, {"A", "B", "C", "D", "E"},
        {"\xE5NE"}, {"toolongname.txt"}, {"."}, {".."}, {"x.y.z"}}) {
    fat_entry found;
    const uint16_t status = fat_filesystem_lookup(*image, names, &found);
    check(status == dos_ok || status == dos_file_not_found || status == dos_path_not_found ||
          is_known_result(status));
    if (status == dos_ok && !found.is_directory) read_file(*image, found, &budget);
  }
  const uint64_t free_bytes = fat_filesystem_free_bytes(*image);
  check(free_bytes <= uint64_t{image->layout.total_sectors} * image->layout.bytes_per_sector);
  return 0;
}
