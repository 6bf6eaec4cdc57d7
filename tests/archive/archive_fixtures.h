// Images for the archive-image tests, made by independent tools: mtools
// and dosfstools make the raw disks, libdsk's dsktrans turns them into
// each archive format. When a tool is missing, the tests that need it are
// skipped and say so.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace archive_test {

namespace fs = std::filesystem;

struct tool {
  const char* name;
  const char* path;
  const char* package;
};

inline const tool mformat{"mformat", MFORMAT_PATH, "mtools"};
inline const tool mcopy{"mcopy", MCOPY_PATH, "mtools"};
inline const tool mkfs_fat{"mkfs.fat", MKFS_FAT_PATH, "dosfstools"};
inline const tool dsktrans{"dsktrans", DSKTRANS_PATH, "libdsk-utils"};

inline bool found(const tool& t) { return std::string_view(t.path).find("NOTFOUND") == std::string_view::npos; }

#define SKIP_WITHOUT(t)                                                                                  \
  do {                                                                                                   \
    if (!archive_test::found(t))                                                                         \
      GTEST_SKIP() << (t).name << " is not installed (apt-get install " << (t).package << ")";           \
  } while (0)

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a tool with the given arguments (already quoted); false, with a
// test failure, when it fails.
inline bool run(const tool& t, const std::string& arguments) {
  const std::string command =
      "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null TZ=UTC0 " + quoted(t.path) + " " + arguments + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return false;
  }
  std::string output;
  char chunk[4096];
  while (const size_t got = std::fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, got);
  const int status = pclose(pipe.release());
  if (status != 0) ADD_FAILURE() << command << "\n" << output;
  return status == 0;
}

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that neither repeat nor compress, the same for the same seed.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// A fresh directory, removed with all in it at the end.
class scratch_dir {
 public:
  scratch_dir() {
    std::string name = (fs::temp_directory_path() / "archive_test.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  ~scratch_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  bool empty() const { return fs::is_empty(path_); }

 private:
  fs::path path_;
};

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
      disk.by_mkfs ? run(mkfs_fat, "-C " + quoted(path.string()) + " " + std::to_string(disk.kilobytes))
                   : run(mformat, "-C -f " + std::to_string(disk.kilobytes) + " -i " + quoted(path.string()) + " ::");
  if (!formatted) return false;
  const fs::path file = path.string() + ".file";
  write_bytes(file, pattern(disk.kilobytes * 1024 / 3, seed));
  const bool copied = run(mcopy, "-i " + quoted(path.string()) + " " + quoted(file.string()) + " ::DATA.BIN");
  fs::remove(file, ignored);
  return copied;
}

// Turns a raw image into the given libdsk type with dsktrans.
inline bool convert(const fs::path& raw, const std::string& type, const fs::path& out) {
  return run(dsktrans, "-itype raw -otype " + type + " " + quoted(raw.string()) + " " + quoted(out.string()));
}

// The descriptors this process holds open, to show that none is left.
inline size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace archive_test
