// What the tests of quobrant's own readers of floppy archive formats
// (imd_reader_test.cpp, td0_reader_test.cpp, ...) share: a file read back
// sector by sector through the format's medium, the check that its
// readable sectors are the disk's, a file read through the DOS services,
// the floppy with a file that most of them start from, and the row of a
// format in the tests that every reader passes (reader_behaviours_test.cpp).
#pragma once

#include <algorithm>
#include <ostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/floppy_medium.h"

namespace archive_test {

// What the reader made of a file: the refusal, or every sector with its
// flag, read one at a time.
struct read_back {
  uint16_t error = dos_ok;
  std::string why;
  std::vector<uint8_t> sectors;
  std::vector<size_t> unreadable;
};

inline read_back read_sectors(std::unique_ptr<medium_source> medium) {
  read_back result;
  std::unique_ptr<sector_source> source;
  result.error = medium->open_medium(&source, &result.why);
  if (result.error != dos_ok) return result;
  const uint64_t count = source->sector_count();
  result.sectors.resize(static_cast<size_t>(count) * 512);
  for (uint64_t sector = 0; sector < count; ++sector) {
    uint32_t good = 0;
    const std::span<uint8_t> out = std::span(result.sectors).subspan(static_cast<size_t>(sector) * 512, 512);
    const uint16_t error = source->read(sector, 1, out, &good);
    if (error == dos_data_error) {
      EXPECT_EQ(good, 0u);
      result.unreadable.push_back(static_cast<size_t>(sector));
    } else {
      EXPECT_EQ(error, dos_ok) << "sector " << sector;
    }
  }
  return result;
}

// The file at path read by the reader of the format of that key ("imd").
inline read_back read_sectors(const fs::path& path, std::string_view key) {
  return read_sectors(floppy_medium(path.string(), *own_floppy_format_by_key(key)));
}

// Every sector that is not flagged holds the disk's bytes.
inline void expect_readable_sectors_of(const read_back& image, const std::vector<uint8_t>& disk) {
  ASSERT_EQ(image.sectors.size(), disk.size());
  for (size_t sector = 0; sector < disk.size() / 512; ++sector) {
    if (std::binary_search(image.unreadable.begin(), image.unreadable.end(), sector)) continue;
    const auto at = static_cast<std::ptrdiff_t>(sector * 512);
    ASSERT_TRUE(std::equal(disk.begin() + at, disk.begin() + at + 512, image.sectors.begin() + at))
        << "sector " << sector;
  }
}

// A file read whole through the DOS services; *status is the last call's.
inline std::string read_dos_text(const char* path, uint16_t* status) {
  dos_handle handle = dos_no_handle;
  *status = dos_open(path, dos_read_only, &handle);
  std::string content;
  if (*status != dos_ok) return content;
  std::vector<char> buffer(4096);
  uint16_t done = 0;
  do {
    *status = dos_read(handle, buffer.data(), static_cast<uint16_t>(buffer.size()), &done);
    content.append(buffer.data(), done);
  } while (*status == dos_ok && done == buffer.size());
  dos_close(handle);
  return content;
}

// Reads the disk whose bytes are raw in runs of several lengths, the
// sectors [flagged_first, flagged_end) being the ones that cannot be read:
// each run gives the disk's bytes up to the first of them it holds, and
// fails there. Then cuts the file at path in place, after its source was
// opened: the same inode, another size, which is another disk.
inline void expect_runs_read_as_single_sectors(sector_source& source, const std::vector<uint8_t>& raw,
                                               uint32_t flagged_first, uint32_t flagged_end, const fs::path& path) {
  const auto sectors = static_cast<uint32_t>(raw.size() / 512);
  for (const uint32_t run : {2u, 17u, 18u, 127u, 200u}) {
    SCOPED_TRACE("runs of " + std::to_string(run));
    for (uint32_t first = 0; first < sectors; first += run) {
      const uint32_t count = std::min(run, sectors - first);
      std::vector<uint8_t> out(size_t{count} * 512);
      uint32_t good = 0;
      const uint16_t error = source.read(first, count, out, &good);
      const bool holds_flagged = first < flagged_end && first + count > flagged_first;
      ASSERT_EQ(error, holds_flagged ? dos_data_error : dos_ok) << "from " << first;
      ASSERT_EQ(good, holds_flagged ? std::max(flagged_first, first) - first : count);
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + good * 512, raw.begin() + first * 512)) << "from " << first;
    }
  }
  fs::resize_file(path, fs::file_size(path) / 2);
  std::vector<uint8_t> out(512);
  uint32_t good = 0;
  EXPECT_EQ(source.read(0, 1, out, &good), dos_drive_not_ready);
  EXPECT_TRUE(source.changed());
}

// The disk of the drive tests: FIRST and SECOND, 20000 bytes each, that
// mcopy put on a 1.44 MB floppy that mformat made at raw_path; empty when
// the tools failed.
struct two_files {
  std::vector<uint8_t> first, second;
};

inline two_files two_file_floppy(const scratch_dir& files, const fs::path& raw_path) {
  two_files made{pattern(20000, 1), pattern(20000, 2)};
  write_host_bytes(files / "first", made.first);
  write_host_bytes(files / "second", made.second);
  if (!succeeds(mformat, "-C -f 1440 -i " + quoted(raw_path.string()) + " ::") ||
      !succeeds(mcopy, "-i " + quoted(raw_path.string()) + " " + quoted((files / "first")) + " " +
                           quoted((files / "second")) + " ::"))
    return {};
  return made;
}

// Through the DOS services, image as drive A, a two_file_floppy disk whose
// SECOND touches a sector that cannot be read: FIRST reads whole, and
// SECOND fails with a data error.
inline void expect_first_whole_and_second_failing(const fs::path& image, const std::vector<uint8_t>& first_bytes) {
  host_reset();
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + image.string()}, &error)) << error;
  uint16_t status = dos_ok;
  const std::string first = read_dos_text("A:\\FIRST", &status);
  EXPECT_EQ(status, dos_ok);
  EXPECT_TRUE(std::vector<uint8_t>(first.begin(), first.end()) == first_bytes);
  read_dos_text("A:\\SECOND", &status);
  EXPECT_EQ(status, dos_data_error);
  host_reset();
}

// A --map given for an image of a format that quobrant reads itself is
// refused, naming the format.
inline void expect_map_refused(const fs::path& image, std::string_view format_name) {
  std::string error;
  EXPECT_FALSE(host_configure({"--drive", "A=" + image.string(), "--map", "A=" + image.string()}, &error));
  EXPECT_NE(error.find("--map is for a raw image; this one is in the " + std::string(format_name) + " format"),
            std::string::npos)
      << error;
}

// A 1.44 MB floppy that mtools made, holding DATA.BIN; empty when the
// tools failed.
inline std::vector<uint8_t> disk_with_a_file(const scratch_dir& files) {
  const fs::path raw = files / "disk.img";
  if (!make_floppy(floppies[0], raw, 7)) return {};
  return read_host_bytes(raw);
}

// What disk_with_a_file and disk_and_dsktrans_image need.
#define SKIP_WITHOUT_FLOPPY_TOOLS() \
  SKIP_WITHOUT(mformat);            \
  SKIP_WITHOUT(mcopy);              \
  SKIP_WITHOUT(dsktrans)

// The disk_with_a_file disk, and dsktrans's image of it in its format of
// -otype type, written at image_path; both empty when a tool failed, so
// that the one check of raw stops the test either way.
struct disk_and_image {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> image;
};

inline disk_and_image disk_and_dsktrans_image(const scratch_dir& files, const std::string& type,
                                              const fs::path& image_path) {
  std::vector<uint8_t> raw = disk_with_a_file(files);
  if (raw.empty()) return {};
  if (!convert(files / "disk.img", type, image_path)) {
    ADD_FAILURE() << "dsktrans made no " << type << " image";
    return {};
  }
  return {std::move(raw), read_host_bytes(image_path)};
}

// A file that a reader must refuse, in these words.
struct refused_file {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string why;
};

// dsktrans's images, in its format of -otype type (the reader's key), of
// two Acorn floppies: one of 1024-byte sectors (800 KB) and one of
// 256-byte sectors (640 KB), put in out. Each is refused for its sector
// size, named as an_image says ("a SAP image").
inline void other_sector_sizes(const scratch_dir& files, std::string_view type, const std::string& an_image,
                               std::vector<refused_file>* out) {
  struct refusal_case {
    const char* format;  // dsktrans's -format
    uint32_t kilobytes;
    std::string why;
  };
  const refusal_case cases[] = {
      {"acorn800", 800, an_image + " with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"acorn640", 640, an_image + " with 256-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
  };
  const fs::path image = files / ("other." + std::string(type));
  for (const refusal_case& refusal : cases) {
    write_host_bytes(files / "other.raw", pattern(refusal.kilobytes * 1024, 9));
    ASSERT_TRUE(succeeds(dsktrans, std::string("-itype raw -format ") + refusal.format + " -otype " +
                                       std::string(type) + " " + quoted(files / "other.raw") + " " + quoted(image)));
    out->push_back({refusal.format, read_host_bytes(image), refusal.why});
  }
}

// Through the DOS services, image as drive A, a two_file_floppy disk whose
// sectors can all be read: FIRST and SECOND read whole.
inline void expect_first_and_second_whole(const fs::path& image, const two_files& made) {
  host_reset();
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + image.string()}, &error)) << error;
  uint16_t status = dos_ok;
  for (const auto& [name, bytes] : {std::pair{"A:\\FIRST", &made.first}, std::pair{"A:\\SECOND", &made.second}}) {
    const std::string text = read_dos_text(name, &status);
    EXPECT_EQ(status, dos_ok) << name;
    EXPECT_TRUE(std::vector<uint8_t>(text.begin(), text.end()) == *bytes) << name;
  }
  host_reset();
}

// ---- The row of a format in the tests that every reader passes ----

// A file whose sectors [unreadable_first, unreadable_end) cannot be read,
// and every other is the disk's.
struct runs_file {
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t unreadable_first, unreadable_end;
};
struct runs_files {
  std::vector<uint8_t> raw;  // the disk
  std::vector<runs_file> files;
};

// A file of a two_file_floppy disk, for a drive: SECOND touches a sector
// that cannot be read, or (second_fails false) every sector reads.
struct drive_file {
  std::string name;  // the file's name, whose ending may choose the format
  std::vector<uint8_t> bytes;
  bool second_fails = true;
  std::string form = "";  // which of the format's forms, when it has several
};
struct drive_files {
  two_files disk;
  std::vector<drive_file> files;
};

// Another form of a tool's image that the reader must read the same
// (TeleDisk's advanced compression, a CopyQM image without its CRC).
struct image_form {
  const char* name;
  std::vector<uint8_t> (*make)(std::vector<uint8_t> image);
};

// A format's row: its names, and the makers of its damaged files. Each
// maker puts its files in out, under files, and may skip the test (a tool
// missing) or fail it, as a test's body does.
struct reader_row {
  const char* key;            // the reader's, as formats.h has it
  const char* dsktrans_type;  // dsktrans's -otype of the format
  const char* extension;      // of the files written
  const char* name;           // as a refusal of --map names the format
  std::vector<image_form> forms{};  // empty: dsktrans's images as they are
  uint32_t largest_kilobytes = 2880;  // of the floppies that dsktrans writes in the format
  // The sectors of dsktrans's image of raw that the format does not hold
  // (nullptr: none).
  std::vector<size_t> (*not_held)(const std::vector<uint8_t>& raw) = nullptr;
  void (*refusals)(const scratch_dir& files, std::vector<refused_file>* out) = nullptr;
  void (*runs)(const scratch_dir& files, runs_files* out) = nullptr;
  void (*drive)(const scratch_dir& files, drive_files* out) = nullptr;
};

inline void PrintTo(const reader_row& row, std::ostream* out) { *out << row.key; }

// The tests every reader passes (reader_behaviours_test.cpp), each
// instantiated by the reader's test file over its rows. DsktransImages
// is for the formats that dsktrans writes.
class OwnReader : public ::testing::TestWithParam<reader_row> {};
class DsktransImages : public ::testing::TestWithParam<reader_row> {};

// The test's name of a row: its key.
inline std::string row_key(const ::testing::TestParamInfo<reader_row>& info) { return info.param.key; }

// SECOND's last sector on a two_file_floppy disk: it lies after FIRST.
inline constexpr uint32_t second_last_sector = 33 + 40 + 38;

}  // namespace archive_test
