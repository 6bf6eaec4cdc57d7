// libFuzzer target for the path from a decoded archive image to the files
// on it: sectors and a flag for each sector that could not be read (what
// read_archive_image hands over), wrapped as a sector source, opened as a
// FAT volume, walked and read.
//
// Input: a 16-bit little-endian count n, then n bytes of flags (bit i of
// byte j flags sector 8j + i as unreadable), then the sectors. A partial
// last sector, and sectors beyond the flags, are as the reader takes them.
//
// The run is made twice, with the flagged sectors' bytes all 00h and all
// FFh; everything the reader says (whether it opens and why not, listings,
// lookups, every byte read, every error, the free space) must be the same
// both times: no byte of a sector that could not be read may ever come
// out. Reads keep to what they were asked and to the size in the entry.
//
// Seeds: tests/fuzz/make-sector-seeds DIR (images made by mtools and
// dosfstools, with and without flags).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/images/archive_image.h"
#include "dos/dos.h"
#include "dos/disk/fat_filesystem.h"
#include "dos/disk/sectors.h"

namespace {

constexpr int max_depth = 4;
constexpr size_t max_entries = 2000;
constexpr uint64_t max_bytes_read = 4u << 20;

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_known_result(uint16_t status) {
  return status == dos_ok || status == dos_sector_not_found || status == dos_general_failure ||
         status == dos_data_error;
}

// What the reader said, in order.
class transcript {
 public:
  void note(uint64_t value) { text_ += std::to_string(value) + ' '; }
  void note(const std::string& text) { text_ += text + '|'; }
  void note(std::span<const uint8_t> bytes) { text_.append(bytes.begin(), bytes.end()); }
  const std::string& text() const { return text_; }

  uint64_t bytes_read = 0;
  size_t entries = 0;

 private:
  std::string text_;
};

void read_file(fat_filesystem& image, const fat_entry& entry, transcript* said) {
  const fat_file file = fat_filesystem_file(image, entry);
  check(is_known_result(file.damage));
  said->note(file.damage);
  std::vector<uint8_t> buffer(1021);
  uint32_t offset = 0;
  for (;;) {
    uint16_t done = 0xFFFF;
    const uint16_t status = fat_filesystem_read(image, file, offset, buffer, &done);
    check(is_known_result(status) && done <= buffer.size() && uint64_t{offset} + done <= entry.size);
    said->note(status);
    said->note(std::span<const uint8_t>(buffer).first(done));
    said->bytes_read += done;
    if (status != dos_ok || done == 0 || said->bytes_read > max_bytes_read) break;
    offset += done;
  }
  for (const uint32_t odd : {1u, 511u, 513u, 4097u, entry.size - 1, entry.size + 1}) {
    uint16_t done = 0xFFFF;
    const uint16_t status = fat_filesystem_read(image, file, odd, std::span<uint8_t>(buffer).first(700), &done);
    check(is_known_result(status) && done <= 700 && uint64_t{odd} + done <= std::max<uint64_t>(entry.size, odd));
    said->note(status);
    said->note(std::span<const uint8_t>(buffer).first(done));
  }
}

void walk(fat_filesystem& image, const fat_entry& directory, std::vector<std::string>* path, int depth,
          transcript* said) {
  std::vector<fat_entry> entries;
  const uint16_t listed = fat_filesystem_list(image, directory, &entries);
  check(is_known_result(listed));
  said->note(listed);
  for (const fat_entry& entry : entries) {
    if (++said->entries > max_entries) return;
    path->push_back(fat_entry_name(entry));
    said->note(path->back());
    fat_entry found;
    const uint16_t status = fat_filesystem_lookup(image, *path, &found);
    check(status == dos_file_not_found || status == dos_path_not_found || is_known_result(status));
    said->note(status);
    if (entry.is_directory) {
      if (depth < max_depth) walk(image, entry, path, depth + 1, said);
    } else if (said->bytes_read <= max_bytes_read) {
      read_file(image, entry, said);
    }
    path->pop_back();
  }
}

// Everything the reader says about the disk whose sectors and flags are
// given.
std::string run(std::vector<uint8_t> sectors, std::vector<bool> unreadable) {
  transcript said;
  std::string why;
  std::optional<fat_filesystem> image =
      fat_filesystem_open(sectors_of_archive(archive_image{"fuzz", std::move(sectors), std::move(unreadable)}), &why);
  said.note(why);
  if (!image) {
    check(!why.empty());
    return said.text();
  }
  check(why.empty());
  said.note(image->layout.fat_in_use);
  fat_entry root;
  check(fat_filesystem_lookup(*image, std::span<const std::string>(), &root) == dos_ok && root.is_directory);
  std::vector<std::string> path;
  walk(*image, root, &path, 0, &said);
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"restinfo"}, {"RESTCTRL"}, {"FILE0001.1"}, {"sub", "file0001.1"}, {"A", "B", "C"}}) {
    fat_entry found;
    const uint16_t status = fat_filesystem_lookup(*image, names, &found);
    check(status == dos_file_not_found || status == dos_path_not_found || is_known_result(status));
    said.note(status);
    if (status == dos_ok && !found.is_directory) read_file(*image, found, &said);
  }
  const uint64_t free_bytes = fat_filesystem_free_bytes(*image);
  check(free_bytes <= uint64_t{image->layout.total_sectors} * image->layout.bytes_per_sector);
  said.note(free_bytes);
  return said.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (input.size() < 2) return 0;
  const size_t flag_bytes = std::min<size_t>(input[0] | input[1] << 8, input.size() - 2);
  const auto flags = input.subspan(2, flag_bytes);
  const auto image = input.subspan(2 + flag_bytes);
  std::vector<bool> unreadable(image.size() / dos_sector_bytes, false);
  for (size_t sector = 0; sector < unreadable.size() && sector / 8 < flags.size(); ++sector)
    unreadable[sector] = (flags[sector / 8] >> (sector % 8) & 1) != 0;

  std::vector<uint8_t> zeros(image.begin(), image.end());
  std::vector<uint8_t> ones(image.begin(), image.end());
  for (size_t sector = 0; sector < unreadable.size(); ++sector) {
    if (!unreadable[sector]) continue;
    std::fill_n(zeros.begin() + static_cast<std::ptrdiff_t>(sector * dos_sector_bytes), dos_sector_bytes, 0x00);
    std::fill_n(ones.begin() + static_cast<std::ptrdiff_t>(sector * dos_sector_bytes), dos_sector_bytes, 0xFF);
  }
  check(run(std::move(zeros), unreadable) == run(std::move(ones), unreadable));
  return 0;
}
