// ImageDisk images read by quobrant's own reader, in its own process:
// dsktrans's images give exactly the raw image's sectors; every record
// type gives its flag; missing tracks, a missing boot sector, a tail cut
// off and records that make no sense leave every other sector in place;
// and what every reader does (reader_behaviours_test.cpp): refusals in
// the same words as for libdsk's formats, reads of one sector or of a run
// that give the same bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/images/formats.h"
#include "dos/images/imd.h"
#include "imd_writer.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(path, "imd"); }

constexpr imd_geometry high_density{80, 2, 18};

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) {
  return (cylinder * high_density.heads + head) * high_density.sectors + number - 1;
}

// ---- Flags, holes and damage ----

TEST(ImdReader, RecordTypesGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  struct record_case {
    uint32_t cylinder, head, number;
    imd_record type;
  };
  // Inside DATA.BIN, which starts at logical sector 33; cylinder 70 is
  // past its end, all zeros, so its records are the compressed ones.
  const record_case records[] = {
      {2, 0, 1, imd_unavailable},        {2, 0, 2, imd_error},
      {2, 1, 18, imd_deleted_error},     {3, 0, 5, imd_deleted},
      {5, 1, 9, imd_unavailable},        {10, 0, 10, imd_error},
      {10, 0, 11, imd_normal},           {40, 1, 3, imd_error},
      {79, 1, 18, imd_unavailable},      {70, 0, 1, imd_compressed},
      {70, 0, 2, imd_deleted_compressed}, {70, 0, 3, imd_compressed_error},
      {70, 0, 4, imd_deleted_compressed_error},
  };
  const imd_record_choice choose = [&](uint32_t cylinder, uint32_t head, uint32_t number) {
    for (const record_case& record : records)
      if (record.cylinder == cylinder && record.head == head && record.number == number) return record.type;
    return imd_normal;
  };
  write_host_bytes(files / "flags.imd", imd_file(raw, high_density, choose));

  const read_back image = read_sectors(files / "flags.imd");
  ASSERT_EQ(image.error, dos_ok) << image.why;
  std::vector<size_t> expected;
  for (const record_case& record : records)
    if (imd_unreadable(record.type)) expected.push_back(logical_sector(record.cylinder, record.head, record.number));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(image.unreadable, expected);
  expect_readable_sectors_of(image, raw);
}

// Why a sector cannot be read, as the reader keeps it for a report: a
// record that says its data were not read is flagged, one that holds its
// data is none, and a sector past the disk is missing.
TEST(ImdReader, SectorsSayWhyTheyCannotBeRead) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  const imd_record_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    if (cylinder == 2 && head == 0 && number == 1) return imd_unavailable;
    if (cylinder == 2 && head == 0 && number == 2) return imd_deleted_error;
    return imd_normal;
  };
  const std::vector<uint8_t> image = imd_file(raw, high_density, choose);
  imd_reader reader(floppy_bytes_reader(image));
  uint32_t figure = 0;
  ASSERT_EQ(reader.open(&figure), floppy_outcome::laid_out);
  const struct {
    uint64_t sector;
    sector_fault why;
  } cases[] = {
      {logical_sector(2, 0, 1), sector_fault::flagged},
      {logical_sector(2, 0, 2), sector_fault::flagged},
      {logical_sector(2, 0, 3), sector_fault::none},
      {0, sector_fault::none},
      {reader.sector_count(), sector_fault::missing},
  };
  for (const auto& expected : cases)
    EXPECT_EQ(reader.fault_at(expected.sector), expected.why) << "sector " << expected.sector;
}

// A missing track, a boot sector whose data could not be had (so the
// layout comes from the tracks), and the tail of the file cut off in the
// middle of a sector: each of their sectors is flagged, and none of the
// others moves.
TEST(ImdReader, HolesLeaveEveryOtherSectorInPlace) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  const imd_record_choice boot_unavailable = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    return cylinder == 0 && head == 0 && number == 1 ? imd_unavailable : imd_normal;
  };
  const imd_track_choice without_track_12_1 = [](uint32_t cylinder, uint32_t head) {
    return !(cylinder == 12 && head == 1);
  };
  write_host_bytes(files / "holes.imd", imd_file(raw, high_density, boot_unavailable, without_track_12_1));
  const read_back holes = read_sectors(files / "holes.imd");
  ASSERT_EQ(holes.error, dos_ok) << holes.why;
  std::vector<size_t> expected{0};
  for (uint32_t number = 1; number <= 18; ++number) expected.push_back(logical_sector(12, 1, number));
  EXPECT_EQ(holes.unreadable, expected);
  expect_readable_sectors_of(holes, raw);

  // Cut in the middle of sector 500, which lies in DATA.BIN: its bytes
  // are nowhere else in the file.
  std::vector<uint8_t> cut = imd_file(raw, high_density);
  const auto sector_500 = std::search(cut.begin(), cut.end(), raw.begin() + 500 * 512, raw.begin() + 501 * 512);
  ASSERT_NE(sector_500, cut.end());
  cut.resize(static_cast<size_t>(sector_500 - cut.begin()) + 256);
  write_host_bytes(files / "cut.imd", cut);
  const read_back short_image = read_sectors(files / "cut.imd");
  ASSERT_EQ(short_image.error, dos_ok) << short_image.why;
  ASSERT_FALSE(short_image.unreadable.empty());
  // Everything from the sector that the cut went through is flagged.
  EXPECT_EQ(short_image.unreadable.front(), 500u);
  EXPECT_EQ(short_image.unreadable.size(), raw.size() / 512 - 500);
  expect_readable_sectors_of(short_image, raw);
}

// One byte relabels the record of track (11, 1), which lies in DATA.BIN,
// as cylinder 75, past its end: (75, 1) is still read from its own record,
// which lies in the file's order, and (11, 1) cannot be read. Nothing of
// one track passes for another's.
TEST(ImdReader, ARelabelledTrackNeverStandsInForAnother) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  auto [raw, image] = disk_and_dsktrans_image(files, "imd", files / "disk.imd");
  ASSERT_FALSE(raw.empty());
  // The track's header, sector count, size code and numbering map.
  const uint8_t track_11_1[] = {11, 1, 18, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto found = std::search(image.begin(), image.end(), std::begin(track_11_1), std::end(track_11_1));
  ASSERT_NE(found, image.end());
  *found = 75;
  write_host_bytes(files / "relabelled.imd", image);
  const read_back read = read_sectors(files / "relabelled.imd");
  ASSERT_EQ(read.error, dos_ok) << read.why;
  std::vector<size_t> expected;
  for (uint32_t number = 1; number <= 18; ++number) expected.push_back(logical_sector(11, 1, number));
  EXPECT_EQ(read.unreadable, expected);
  expect_readable_sectors_of(read, raw);
}

// However the file lies, the scan reads no more than a floppy's image: a
// comment that never ends (a 16 GB file of "IMD " and zeros, which was
// read to its end, 37 s of CPU), and tracks of 255 sectors of 8192 bytes
// without end (24576 such records, 200 MB, were read before).
TEST(ImdReader, TheScanReadsNoMoreThanAFloppysImage) {
  std::vector<uint8_t> track{5, 0, 0, 255, 6};
  for (uint32_t number = 1; number <= 255; ++number) track.push_back(static_cast<uint8_t>(number));
  for (uint32_t number = 1; number <= 255; ++number) {
    track.push_back(1);
    track.resize(track.size() + 8192, static_cast<uint8_t>(number));
  }
  const std::string text = "IMD 1.18: 01/02/1995 10:20:30\r\x1a";
  struct endless_case {
    const char* name;
    bool comment_ends;
    floppy_outcome outcome;
  };
  const endless_case cases[] = {
      {"a comment without end", false, floppy_outcome::no_layout},
      {"tracks without end", true, floppy_outcome::sector_size},
  };
  for (const endless_case& endless : cases) {
    SCOPED_TRACE(endless.name);
    // Track n at cylinder n.
    const auto byte_at = [&](uint64_t offset) -> uint8_t {
      if (!endless.comment_ends) return offset < 4 ? static_cast<uint8_t>("IMD "[offset]) : 0;
      if (offset < text.size()) return static_cast<uint8_t>(text[offset]);
      const uint64_t in_track = (offset - text.size()) % track.size();
      return in_track == 1 ? static_cast<uint8_t>((offset - text.size()) / track.size()) : track[in_track];
    };
    uint64_t bytes_read = 0;
    const uint64_t file_size = uint64_t{16} << 30;
    imd_reader reader([&](uint64_t offset, std::span<uint8_t> out) {
      size_t count = 0;
      for (; count < out.size() && offset + count < file_size; ++count) out[count] = byte_at(offset + count);
      bytes_read += count;
      return count;
    });
    uint32_t figure = 0;
    EXPECT_EQ(reader.open(&figure), endless.outcome);
    EXPECT_LE(bytes_read, uint64_t{9} << 20);
  }
}

// Records that a tool would not write but a damaged file may hold, on a
// disk of two cylinders of four sectors: the file is written here byte by
// byte.
class ImdOddRecords : public ::testing::Test {
 protected:
  // A boot sector that gives the layout (4 sectors a track, 1 head, 8
  // sectors), then sector n filled with n.
  static std::vector<uint8_t> sector_bytes(uint8_t number) {
    std::vector<uint8_t> bytes(512, number);
    if (number == 0) {
      bytes.assign(512, 0);
      bytes[0] = 0xeb;
      bytes[11] = 0x00, bytes[12] = 0x02;  // bytes per sector
      bytes[19] = 8;                       // total sectors
      bytes[24] = 4;                       // sectors per track
      bytes[26] = 1;                       // heads
    }
    return bytes;
  }

  static void header(std::vector<uint8_t>& file) {
    const std::string text = "IMD 1.18: 01/02/1995 10:20:30\r\x1a";
    file.insert(file.end(), text.begin(), text.end());
  }

  // A track of 512-byte sectors with the given numbers, each record of
  // type 1 holding its logical sector's bytes.
  static void track(std::vector<uint8_t>& file, uint8_t cylinder, std::vector<uint8_t> numbers) {
    file.insert(file.end(), {5, cylinder, 0, static_cast<uint8_t>(numbers.size()), 2});
    file.insert(file.end(), numbers.begin(), numbers.end());
    for (uint8_t number : numbers) {
      file.push_back(1);
      const std::vector<uint8_t> bytes = sector_bytes(static_cast<uint8_t>(cylinder * 4 + number - 1));
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
  }

  read_back read(const std::vector<uint8_t>& file) {
    write_host_bytes(files_ / "odd.imd", file);
    return read_sectors(files_ / "odd.imd");
  }

  static std::vector<uint8_t> disk() {
    std::vector<uint8_t> bytes;
    for (uint8_t sector = 0; sector < 8; ++sector) {
      const std::vector<uint8_t> one = sector_bytes(sector);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  }

  scratch_dir files_;
};

TEST_F(ImdOddRecords, InterleavedNumbersReadInDosOrder) {
  std::vector<uint8_t> file;
  header(file);
  track(file, 0, {1, 3, 2, 4});
  track(file, 1, {4, 2, 3, 1});
  const read_back image = read(file);
  ASSERT_EQ(image.error, dos_ok) << image.why;
  EXPECT_EQ(image.unreadable, std::vector<size_t>{});
  EXPECT_TRUE(image.sectors == disk());
}

// Each case changes the good file one way; the sectors named cannot be
// read, every other one is the disk's.
TEST_F(ImdOddRecords, EachGivesItsFlagsAndNoOtherSectorMoves) {
  struct odd_case {
    const char* name;
    std::vector<uint8_t> (*make)();
    std::vector<size_t> unreadable;
  };
  const odd_case cases[] = {
      {"a sector whose ID names another cylinder",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         file.insert(file.end(), {5, 1, 0x80, 4, 2, 1, 2, 3, 4, 1, 1, 7, 1});  // cylinder map: sector 3 says 7
         for (uint8_t number = 1; number <= 4; ++number) {
           file.push_back(1);
           const std::vector<uint8_t> bytes = sector_bytes(static_cast<uint8_t>(4 + number - 1));
           file.insert(file.end(), bytes.begin(), bytes.end());
         }
         return file;
       },
       {6}},
      {"a 1024-byte sector among 512-byte ones",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         file.insert(file.end(), {5, 1, 0, 4, 0xff, 1, 2, 3, 4, 0, 2, 0, 2, 0, 4, 0, 2});  // size table
         for (uint8_t number = 1; number <= 4; ++number) {
           file.push_back(1);
           std::vector<uint8_t> bytes = sector_bytes(static_cast<uint8_t>(4 + number - 1));
           if (number == 3) bytes.resize(1024, 3);
           file.insert(file.end(), bytes.begin(), bytes.end());
         }
         return file;
       },
       {6}},
      {"a track read twice: neither reading stands",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         file.insert(file.end(), {5, 1, 0, 4, 2, 1, 2, 3, 4, 1});
         file.insert(file.end(), 512, 4);
         file.insert(file.end(), {0, 1});
         file.insert(file.end(), 512, 6);
         file.insert(file.end(), {1});
         file.insert(file.end(), 512, 7);
         track(file, 1, {1, 2, 3, 4});  // read again, whole, later
         return file;
       },
       {4, 5, 6, 7}},
      {"two sectors whose IDs name one",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         track(file, 1, {1, 2, 3, 4});
         file[file.size() - 4 * 513 - 2] = 2;  // sector 3's number in the map
         return file;
       },
       {5, 6}},
      {"a track header of a mode that no disk has",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         const size_t track_1 = file.size();
         track(file, 1, {1, 2, 3, 4});
         file[track_1] = 0x45;
         return file;
       },
       {4, 5, 6, 7}},
      {"a track header of a head that no disk has",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         const size_t track_1 = file.size();
         track(file, 1, {1, 2, 3, 4});
         file[track_1 + 2] = 0x10;
         return file;
       },
       {4, 5, 6, 7}},
      {"an unknown record type ends what can be placed",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         file.insert(file.end(), {5, 1, 0, 4, 2, 1, 2, 3, 4, 1});
         file.insert(file.end(), 512, 4);
         file.push_back(9);
         file.insert(file.end(), 512, 5);
         return file;
       },
       {5, 6, 7}},
      {"an unknown size code ends what can be placed",
       [] {
         std::vector<uint8_t> file;
         header(file);
         track(file, 0, {1, 2, 3, 4});
         file.insert(file.end(), {5, 1, 0, 4, 7, 1, 2, 3, 4});
         return file;
       },
       {4, 5, 6, 7}},
  };
  for (const odd_case& odd : cases) {
    SCOPED_TRACE(odd.name);
    const read_back image = read(odd.make());
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, odd.unreadable);
    expect_readable_sectors_of(image, disk());
  }
}

// ---- The row of the tests every reader passes ----

void refusals(const scratch_dir&, std::vector<refused_file>* out) {
  struct refusal_case {
    const char* name;
    imd_geometry geometry;
    const char* why;
  };
  const refusal_case cases[] = {
      {"1024-byte sectors", {80, 2, 9, 1024},
       "an ImageDisk image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"256-byte sectors", {40, 1, 16, 256},
       "an ImageDisk image with 256-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"larger than a floppy", {84, 2, 40, 512},
       "an ImageDisk image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"no track at all", {0, 2, 18, 512}, "an ImageDisk image whose disk layout cannot be found"},
  };
  for (const refusal_case& refusal : cases) {
    const imd_geometry& geometry = refusal.geometry;
    const std::vector<uint8_t> raw =
        pattern(size_t{geometry.cylinders} * geometry.heads * geometry.sectors * geometry.sector_size, 8);
    out->push_back({refusal.name, imd_file(raw, geometry), refusal.why});
  }
}

void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  out->raw = disk_with_a_file(files);
  ASSERT_FALSE(out->raw.empty());
  const imd_record_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    return cylinder == 30 && head == 1 && number == 7 ? imd_error : imd_normal;
  };
  const uint32_t flagged = logical_sector(30, 1, 7);
  out->files.push_back({"a data error", imd_file(out->raw, high_density, choose), flagged, flagged + 1});
}

void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  const imd_record_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    return logical_sector(cylinder, head, number) == second_last_sector ? imd_unavailable : imd_normal;
  };
  out->files.push_back({"disk.imd", imd_file(read_host_bytes(raw_path), high_density, choose)});
}

const reader_row imd_row{.key = "imd", .dsktrans_type = "imd", .extension = ".imd", .name = "ImageDisk",
                         .refusals = refusals, .runs = runs, .drive = drive};

INSTANTIATE_TEST_SUITE_P(Imd, DsktransImages, ::testing::Values(imd_row), row_key);
INSTANTIATE_TEST_SUITE_P(Imd, OwnReader, ::testing::Values(imd_row), row_key);

}  // namespace
