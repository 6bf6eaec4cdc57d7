// Shared by the image tests: the independent tools that make the images
// (mtools, dosfstools, fdisk, gddrescue, run by tests/common), reading
// through the reader's API, and a fixture with a scratch directory of
// images. Everything here is inline, for the test files that include it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/disk/fat_filesystem.h"
#include "dos/unix/media.h"
#include "fixture_tools.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

// ---- The independent tools and host files (tests/common) ----

using fixture_tools::ddrescuelog;
using fixture_tools::mcopy;
using fixture_tools::mdel;
using fixture_tools::mformat;
using fixture_tools::mkfs_fat;
using fixture_tools::mmd;
using fixture_tools::mshowfat;
using fixture_tools::quoted;
using fixture_tools::run;
using fixture_tools::sfdisk;

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  const std::string bytes = pattern_text(size, seed);
  return {bytes.begin(), bytes.end()};
}

// ---- Reading through the API ----

// Opens an image file as a drive does: a raw image, with its rescue map
// when one is given.
inline std::optional<fat_filesystem> open_raw(const fs::path& path, std::string* why, const std::string& map = "") {
  std::unique_ptr<sector_source> source;
  if (raw_image_medium(path.string(), map)->open_medium(&source, why) != dos_ok) return std::nullopt;
  return fat_filesystem_open(std::move(source), why);
}

// Every sector of the volume, read through the image.
inline std::vector<uint8_t> volume_bytes(fat_filesystem& image, uint16_t* status) {
  const uint64_t sectors = uint64_t{image.layout.total_sectors} * image.layout.bytes_per_sector / dos_sector_bytes;
  std::vector<uint8_t> bytes(sectors * dos_sector_bytes);
  uint32_t good = 0;
  *status = fat_filesystem_read_sectors(image, 0, static_cast<uint32_t>(sectors), bytes, &good);
  bytes.resize(uint64_t{good} * dos_sector_bytes);
  return bytes;
}

inline std::vector<std::string> split(const std::string& dos_path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= dos_path.size()) {
    const size_t slash = std::min(dos_path.find('/', start), dos_path.size());
    if (slash > start) names.push_back(dos_path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

inline uint16_t lookup(fat_filesystem& image, const std::string& dos_path, fat_entry* entry) {
  const std::vector<std::string> names = split(dos_path);
  return fat_filesystem_lookup(image, names, entry);
}

// The whole file, read in pieces of the given size.
inline std::vector<uint8_t> read_whole(fat_filesystem& image, const fat_file& file, size_t piece, uint16_t* status) {
  std::vector<uint8_t> content;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    uint16_t done = 0;
    *status = fat_filesystem_read(image, file, static_cast<uint32_t>(content.size()), buffer, &done);
    content.insert(content.end(), buffer.begin(), buffer.begin() + done);
    if (*status != dos_ok || done == 0) return content;
  }
}

inline std::vector<uint8_t> file_content(fat_filesystem& image, const std::string& dos_path) {
  fat_entry entry;
  EXPECT_EQ(lookup(image, dos_path, &entry), dos_ok) << dos_path;
  const fat_file file = fat_filesystem_file(image, entry);
  EXPECT_EQ(file.damage, dos_ok) << dos_path;
  uint16_t status = 0;
  std::vector<uint8_t> content = read_whole(image, file, 4093, &status);
  EXPECT_EQ(status, dos_ok) << dos_path;
  return content;
}

inline std::vector<std::string> listed_names(fat_filesystem& image, const std::string& dos_path) {
  fat_entry directory;
  EXPECT_EQ(lookup(image, dos_path, &directory), dos_ok) << dos_path;
  std::vector<fat_entry> entries;
  EXPECT_EQ(fat_filesystem_list(image, directory, &entries), dos_ok) << dos_path;
  std::vector<std::string> names;
  for (const fat_entry& entry : entries) names.push_back(fat_entry_name(entry));
  return names;
}

// ---- The fixture: a scratch directory of images ----

class FatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(mformat);
    SKIP_WITHOUT(mcopy);
  }

  fs::path image_path(const std::string& name = "disk.img") const { return scratch_.path() / name; }

  // A floppy of the given size in KB, as mformat lays it out.
  fs::path floppy(int kilobytes, const std::string& label = "") {
    const fs::path path = image_path();
    std::string arguments = "-f " + std::to_string(kilobytes) + " -C -i " + quoted(path.string());
    if (!label.empty()) arguments += " -v " + quoted(label);
    run(mformat, arguments + " ::");
    return path;
  }

  // Copies bytes into the image as dos_path ("::" is the root), through a
  // host file of the given name; mtime, when given, is kept on the image.
  void put(const fs::path& image, const std::string& host_name, const std::vector<uint8_t>& bytes,
           const std::string& dos_path, time_t mtime = 0) {
    const fs::path source = scratch_.path() / host_name;
    ASSERT_TRUE(write_host_bytes(source, bytes)) << source;
    std::string options = "-o";
    if (mtime != 0) {
      const timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
      options += " -m";
    }
    run(mcopy, options + " -i " + quoted(image.string()) + " " + quoted(source.string()) + " " + quoted(dos_path));
    fs::remove(source);
  }

  void make_directory(const fs::path& image, const std::string& dos_path) {
    run(mmd, "-i " + quoted(image.string()) + " " + quoted(dos_path));
  }

  void remove_file(const fs::path& image, const std::string& dos_path) {
    run(mdel, "-i " + quoted(image.string()) + " " + quoted(dos_path));
  }

  // The clusters of a file as mshowfat gives them ("<2-5> <9>").
  std::vector<uint16_t> clusters_of(const fs::path& image, const std::string& dos_path) {
    const std::string shown = run(mshowfat, "-i " + quoted(image.string()) + " " + quoted(dos_path));
    std::vector<uint16_t> clusters;
    const std::regex run_of_clusters("<([0-9]+)(-([0-9]+))?>");
    for (std::sregex_iterator it(shown.begin(), shown.end(), run_of_clusters), end; it != end; ++it) {
      const int first = std::stoi((*it)[1]);
      const int last = (*it)[3].matched ? std::stoi((*it)[3]) : first;
      for (int cluster = first; cluster <= last; ++cluster) clusters.push_back(static_cast<uint16_t>(cluster));
    }
    return clusters;
  }

  fat_filesystem open(const fs::path& path) {
    std::string why;
    std::optional<fat_filesystem> image = open_raw(path, &why);
    EXPECT_TRUE(image.has_value()) << why;
    return image ? std::move(*image) : fat_filesystem{};
  }

  scratch_dir scratch_;
};

// ---- Patching images ----

// Where the root directory's entries lie, read from the boot sector.
inline uint64_t root_offset(const std::vector<uint8_t>& image) {
  const auto word = [&](size_t at) { return uint64_t{image[at]} | uint64_t{image[at + 1]} << 8; };
  return (word(14) + image[16] * word(22)) * word(11);
}

// The offset of the root entry with the stored name (11 bytes).
inline size_t root_entry_at(const std::vector<uint8_t>& image, const std::string& stored_name) {
  const uint64_t root = root_offset(image);
  for (uint64_t at = root; at + 32 <= image.size(); at += 32) {
    if (std::equal(stored_name.begin(), stored_name.end(), image.begin() + static_cast<ptrdiff_t>(at))) return at;
  }
  ADD_FAILURE() << "no entry " << stored_name;
  return 0;
}

inline void put_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// FAT offsets from the boot sector, and entries written into every copy.
struct fat_patcher {
  std::vector<uint8_t>& bytes;
  bool fat16;

  uint64_t word(size_t at) const { return uint64_t{bytes[at]} | uint64_t{bytes[at + 1]} << 8; }

  void set(uint32_t cluster, uint32_t value) const {
    const uint64_t bytes_per_sector = word(11);
    for (uint64_t copy = 0; copy < bytes[16]; ++copy) {
      const uint64_t fat = (word(14) + copy * word(22)) * bytes_per_sector;
      if (fat16) {
        put_word(bytes, fat + cluster * 2, value);
        continue;
      }
      const size_t at = fat + cluster + cluster / 2;
      const uint32_t pair = static_cast<uint32_t>(word(at));
      const uint32_t merged = (cluster & 1) != 0 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
      put_word(bytes, at, merged);
    }
  }
};

