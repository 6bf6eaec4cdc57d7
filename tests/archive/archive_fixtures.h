// Images for the archive-image tests, made by independent tools: mtools
// and dosfstools make the raw disks, libdsk's dsktrans turns them into
// each archive format. When a tool is missing, the tests that need it are
// skipped and say so.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "scratch_dir.h"

namespace archive_test {

namespace fs = std::filesystem;

using namespace fixture_tools;

// Bytes that neither repeat nor compress, the same for the same seed.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The floppies the tests use, as mtools and dosfstools make them, each
// holding files whose bytes show any sector out of place.
struct floppy {
  const char* name;
  uint32_t kilobytes;
  bool by_mkfs;  // dosfstools' mkfs.fat rather than mtools' mformat
};

inline const floppy floppies[] = {
    {"1440K by mformat", 1440, false},
    {"720K by mkfs.fat", 720, true},
    {"360K by mformat", 360, false},
    {"2880K by mformat", 2880, false},
};

// Makes the raw image at path; false when the tools failed.
inline bool make_floppy(const floppy& disk, const fs::path& path, uint32_t seed) {
  std::error_code ignored;
  fs::remove(path, ignored);
  const bool formatted =
      disk.by_mkfs
          ? succeeds(mkfs_fat, "-C " + quoted(path.string()) + " " + std::to_string(disk.kilobytes))
          : succeeds(mformat, "-C -f " + std::to_string(disk.kilobytes) + " -i " + quoted(path.string()) + " ::");
  if (!formatted) return false;
  const fs::path file = path.string() + ".file";
  write_host_bytes(file, pattern(disk.kilobytes * 1024 / 3, seed));
  const bool copied = succeeds(mcopy, "-i " + quoted(path.string()) + " " + quoted(file.string()) + " ::DATA.BIN");
  fs::remove(file, ignored);
  return copied;
}

// Turns a raw image into the given libdsk type with dsktrans.
inline bool convert(const fs::path& raw, const std::string& type, const fs::path& out) {
  return succeeds(dsktrans, "-itype raw -otype " + type + " " + quoted(raw.string()) + " " + quoted(out.string()));
}

// The descriptors this process holds open, to show that none is left.
inline size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace archive_test
