// ApriDisk images read by quobrant's own reader, in its own process. No
// tool at hand writes the format (libdsk's writer of it crashes), so the
// images are written here byte by byte (apridisk_writer.h) from floppies
// that mtools and dosfstools made, and libdsk's reader checks each of the
// writer's whole images: dsktrans turns it back into the raw floppy. Then
// missing and deleted sectors give their flags; a missing boot sector, a
// tail cut off and records that make no sense leave every other sector in
// place; refusals are in the same words as for libdsk's formats; and the
// reads, whether of one sector or of a run, give the same bytes.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "apridisk_writer.h"
#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(path, "apridisk"); }

constexpr apridisk_geometry high_density{80, 2, 18};

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) {
  return (cylinder * high_density.heads + head) * high_density.sectors + number - 1;
}

apridisk_geometry geometry_of(const floppy& disk) {
  switch (disk.kilobytes) {
    case 360: return {40, 2, 9};
    case 720: return {80, 2, 9};
    case 2880: return {80, 2, 36};
    default: return high_density;
  }
}

// Every kind of record a whole image holds, spread over the disk: runs,
// a deleted record before the sector's own, the rest as libdsk writes.
apridisk_choice mixed(uint32_t cylinder, uint32_t head, uint32_t number) {
  const uint32_t at = (cylinder * 2 + head) * 40 + number;
  if (at % 11 == 0) return apridisk_choice::runs;
  if (at % 13 == 0) return apridisk_choice::after_deleted;
  return apridisk_choice::plain;
}

// ---- Whole images, checked by libdsk ----

TEST(ApridiskReader, WrittenImagesReadAsTheRawImageAsLibdskReadsThem) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(mkfs_fat);
  SKIP_WITHOUT(dsktrans);
  scratch_dir files;
  uint32_t seed = 1;
  for (const floppy& disk : floppies) {
    SCOPED_TRACE(disk.name);
    ASSERT_TRUE(make_floppy(disk, files / "disk.img", seed++));
    const std::vector<uint8_t> raw = read_host_bytes(files / "disk.img");
    const std::vector<uint8_t> file = apridisk_file(raw, geometry_of(disk), mixed);
    // Records of every storage: the writer's choices reached the file.
    ASSERT_NE(std::search(file.begin(), file.end(), raw.begin() + 512, raw.begin() + 1024), file.end());
    write_host_bytes(files / "disk.dsk", file);

    std::error_code ignored;
    fs::remove(files / "back.img", ignored);
    ASSERT_TRUE(succeeds(dsktrans, "-itype apridisk " + quoted(files / "disk.dsk") + " -otype raw " +
                                       quoted(files / "back.img")));
    EXPECT_TRUE(read_host_bytes(files / "back.img") == raw) << "libdsk reads another disk in the written image";

    const read_back image = read_sectors(files / "disk.dsk");
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_TRUE(image.sectors == raw) << "the sectors differ from the raw image";
    EXPECT_EQ(image.unreadable, std::vector<size_t>{});
  }
}

// ---- Flags, holes and damage ----

TEST(ApridiskReader, MissingAndDeletedSectorsGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  struct record_case {
    uint32_t cylinder, head, number;
    apridisk_choice choice;
    bool unreadable;
  };
  // Inside DATA.BIN, which starts at logical sector 33; cylinder 70 is
  // past its end, all zeros, so its runs are of one byte.
  const record_case records[] = {
      {2, 0, 1, apridisk_choice::deleted_only, true},    {2, 0, 2, apridisk_choice::missing, true},
      {2, 1, 18, apridisk_choice::after_deleted, false}, {3, 0, 5, apridisk_choice::runs, false},
      {5, 1, 9, apridisk_choice::missing, true},         {10, 0, 10, apridisk_choice::deleted_only, true},
      {79, 1, 18, apridisk_choice::missing, true},       {70, 0, 1, apridisk_choice::runs, false},
      {70, 0, 2, apridisk_choice::deleted_only, true},
  };
  const apridisk_sector_choice choose = [&](uint32_t cylinder, uint32_t head, uint32_t number) {
    for (const record_case& record : records)
      if (record.cylinder == cylinder && record.head == head && record.number == number) return record.choice;
    return apridisk_choice::plain;
  };
  write_host_bytes(files / "flags.dsk", apridisk_file(raw, high_density, choose));

  const read_back image = read_sectors(files / "flags.dsk");
  ASSERT_EQ(image.error, dos_ok) << image.why;
  std::vector<size_t> expected;
  for (const record_case& record : records)
    if (record.unreadable) expected.push_back(logical_sector(record.cylinder, record.head, record.number));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(image.unreadable, expected);
  expect_readable_sectors_of(image, raw);
}

// A boot sector that the file does not hold (so the layout comes from the
// records), and the tail of the file cut off in the middle of a sector:
// each of their sectors is flagged, and none of the others moves.
TEST(ApridiskReader, HolesLeaveEveryOtherSectorInPlace) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  const apridisk_sector_choice boot_missing = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    return cylinder == 0 && head == 0 && number == 1 ? apridisk_choice::missing : apridisk_choice::plain;
  };
  write_host_bytes(files / "holes.dsk", apridisk_file(raw, high_density, boot_missing));
  const read_back holes = read_sectors(files / "holes.dsk");
  ASSERT_EQ(holes.error, dos_ok) << holes.why;
  EXPECT_EQ(holes.unreadable, std::vector<size_t>{0});
  expect_readable_sectors_of(holes, raw);

  // Cut in the middle of sector 500, which lies in DATA.BIN: its bytes
  // are nowhere else in the file.
  std::vector<uint8_t> cut = apridisk_file(raw, high_density);
  const auto sector_500 = std::search(cut.begin(), cut.end(), raw.begin() + 500 * 512, raw.begin() + 501 * 512);
  ASSERT_NE(sector_500, cut.end());
  cut.resize(static_cast<size_t>(sector_500 - cut.begin()) + 256);
  write_host_bytes(files / "cut.dsk", cut);
  const read_back short_image = read_sectors(files / "cut.dsk");
  ASSERT_EQ(short_image.error, dos_ok) << short_image.why;
  ASSERT_FALSE(short_image.unreadable.empty());
  // Everything from the sector that the cut went through is flagged.
  EXPECT_EQ(short_image.unreadable.front(), 500u);
  EXPECT_EQ(short_image.unreadable.size(), raw.size() / 512 - 500);
  expect_readable_sectors_of(short_image, raw);
}

// One byte relabels a record of track (11, 1), which lies in DATA.BIN, as
// cylinder 75, past its end: it came first in the file of the records
// naming its sector of (75, 1), and that sector was read as good with
// (11, 1)'s bytes. Now the record out of the file's order names nothing:
// (75, 1) is read from its own records, and only the damaged record's
// sector cannot be read, whether it was the first of its track, one in
// the middle or the last.
TEST(ApridiskReader, ARelabelledRecordNeverStandsInForAnotherTrack) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  const std::vector<uint8_t> whole = apridisk_file(raw, high_density);
  for (const uint32_t number : {1u, 9u, 18u}) {
    SCOPED_TRACE(number);
    const size_t damaged = logical_sector(11, 1, number), other = logical_sector(75, 1, number);
    ASSERT_FALSE(std::equal(raw.begin() + static_cast<std::ptrdiff_t>(damaged * 512),
                            raw.begin() + static_cast<std::ptrdiff_t>(damaged * 512 + 512),
                            raw.begin() + static_cast<std::ptrdiff_t>(other * 512)));
    // The record's header, found by walking the records from the first.
    std::vector<uint8_t> image = whole;
    size_t at = 128;
    while (at + 16 <= image.size() && !(image[at + 12] == 1 && image[at + 13] == number && image[at + 14] == 11 &&
                                        image[at] == 0x01 && image[at + 1] == 0x00))
      at += 16 + (image[at + 8] | image[at + 9] << 8 | image[at + 10] << 16);
    ASSERT_LT(at + 16, image.size());
    image[at + 14] = 75;
    write_host_bytes(files / "relabelled.dsk", image);
    const read_back read = read_sectors(files / "relabelled.dsk");
    ASSERT_EQ(read.error, dos_ok) << read.why;
    EXPECT_EQ(read.unreadable, std::vector<size_t>{damaged});
    expect_readable_sectors_of(read, raw);
  }
}

// Records that a damaged file may hold, on a disk of two cylinders of four
// sectors.
class ApridiskOddRecords : public ::testing::Test {
 protected:
  // A boot sector that gives the layout (4 sectors a track, 1 head, 8
  // sectors), then sector n filled with n.
  static std::vector<uint8_t> sector_bytes(uint32_t sector) {
    std::vector<uint8_t> bytes(512, static_cast<uint8_t>(sector));
    if (sector == 0) {
      bytes.assign(512, 0);
      bytes[0] = 0xeb;
      bytes[11] = 0x00, bytes[12] = 0x02;  // bytes per sector
      bytes[19] = 8;                       // total sectors
      bytes[24] = 4;                       // sectors per track
      bytes[26] = 1;                       // heads
    }
    return bytes;
  }

  // The sector's own record, stored.
  static void sector(std::vector<uint8_t>& file, uint32_t cylinder, uint32_t number) {
    apridisk_record(file, apridisk_sector, apridisk_stored, sector_bytes(cylinder * 4 + number - 1), cylinder, 0,
                    number);
  }

  // The header and the sectors [0, end) in order.
  static std::vector<uint8_t> up_to(uint32_t end) {
    std::vector<uint8_t> file = apridisk_header();
    for (uint32_t at = 0; at < end; ++at) sector(file, at / 4, at % 4 + 1);
    return file;
  }

  read_back read(const std::vector<uint8_t>& file) {
    write_host_bytes(files_ / "odd.dsk", file);
    return read_sectors(files_ / "odd.dsk");
  }

  static std::vector<uint8_t> disk() {
    std::vector<uint8_t> bytes;
    for (uint32_t at = 0; at < 8; ++at) {
      const std::vector<uint8_t> one = sector_bytes(at);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  }

  scratch_dir files_;
};

// Each case changes the good file one way; the sectors named cannot be
// read, every other one is the disk's.
TEST_F(ApridiskOddRecords, EachGivesItsFlagsAndNoOtherSectorMoves) {
  struct odd_case {
    const char* name;
    std::vector<uint8_t> (*make)();
    std::vector<size_t> unreadable;
  };
  const odd_case cases[] = {
      {"tracks in another order, each named by one run of records, stand for theirs",
       [] {
         std::vector<uint8_t> file = apridisk_header();
         for (uint32_t at = 8; at-- > 0;) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {}},
      {"a track's records parted by another track's: the part out of the file's order stands for nothing",
       [] {
         std::vector<uint8_t> file = apridisk_header();
         for (const uint32_t at : {0, 1, 4, 5, 6, 7, 2, 3}) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {2, 3}},
      {"a sector written twice in its track: what nothing tells apart is read from neither",
       [] {
         std::vector<uint8_t> file = up_to(6);
         apridisk_record(file, apridisk_sector, apridisk_stored, std::vector<uint8_t>(512, 0xee), 1, 0, 2);
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {5}},
      {"a sector written again after the next track: the record out of order stands for nothing",
       [] {
         std::vector<uint8_t> file = up_to(8);
         apridisk_record(file, apridisk_sector, apridisk_stored, std::vector<uint8_t>(512, 0xee), 0, 0, 2);
         return file;
       },
       {}},
      {"one record between two parts of a track names nothing, and the track reads whole",
       [] {
         std::vector<uint8_t> file = up_to(6);
         apridisk_record(file, apridisk_sector, apridisk_stored, std::vector<uint8_t>(512, 0xee), 0, 0, 3);
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {}},
      {"a cylinder past 255 names nothing, and parts no track",
       [] {
         std::vector<uint8_t> file = up_to(6);
         apridisk_record(file, apridisk_sector, apridisk_stored, std::vector<uint8_t>(512, 0xee), 256, 0, 3);
         apridisk_record(file, apridisk_sector, apridisk_stored, std::vector<uint8_t>(512, 0xee), 256, 0, 4);
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {}},
      {"a header longer than 16 bytes is passed over",
       [] {
         std::vector<uint8_t> file = up_to(5);
         const size_t at = file.size();
         sector(file, 1, 2);
         file[at + 6] = 24;
         file.insert(file.begin() + static_cast<std::ptrdiff_t>(at + 16), 8, 0xee);
         for (uint32_t more = 6; more < 8; ++more) sector(file, more / 4, more % 4 + 1);
         return file;
       },
       {}},
      {"runs of several bytes (the boot sector's), and runs one byte short",
       [] {
         std::vector<uint8_t> file = apridisk_header();
         apridisk_record(file, apridisk_sector, apridisk_compressed, apridisk_runs(sector_bytes(0), true), 0, 0, 1);
         for (uint32_t at = 1; at < 6; ++at) sector(file, at / 4, at % 4 + 1);
         std::vector<uint8_t> bytes = sector_bytes(6);
         bytes.pop_back();
         apridisk_record(file, apridisk_sector, apridisk_compressed, apridisk_runs(bytes, false), 1, 0, 3);
         sector(file, 1, 4);
         return file;
       },
       {6}},
      {"a 1024-byte sector among 512-byte ones",
       [] {
         std::vector<uint8_t> file = up_to(6);
         std::vector<uint8_t> bytes = sector_bytes(6);
         bytes.resize(1024, 6);
         apridisk_record(file, apridisk_sector, apridisk_stored, bytes, 1, 0, 3);
         sector(file, 1, 4);
         return file;
       },
       {6}},
      {"a sector whose ID names another head",
       [] {
         std::vector<uint8_t> file = up_to(6);
         apridisk_record(file, apridisk_sector, apridisk_stored, sector_bytes(6), 1, 1, 3);
         sector(file, 1, 4);
         return file;
       },
       {6}},
      {"an unknown record type ends what can be placed",
       [] {
         std::vector<uint8_t> file = up_to(5);
         apridisk_record(file, 0xe31d0004, apridisk_stored, sector_bytes(5), 1, 0, 2);
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {5, 6, 7}},
      {"an unknown storage ends what can be placed",
       [] {
         std::vector<uint8_t> file = up_to(5);
         apridisk_record(file, apridisk_sector, 0x1234, sector_bytes(5), 1, 0, 2);
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {5, 6, 7}},
      {"compressed data of 2 bytes ends what can be placed",
       [] {
         std::vector<uint8_t> file = up_to(6);
         apridisk_record(file, apridisk_comment, apridisk_compressed, std::vector<uint8_t>{0, 2});
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {6, 7}},
      {"a deleted record that claims more than 64 KiB ends what can be placed",
       [] {
         std::vector<uint8_t> file = up_to(6);
         apridisk_record(file, apridisk_deleted, apridisk_stored, std::vector<uint8_t>(70000, 0xee), 1, 0, 3);
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {6, 7}},
      {"records of any type count against the bound",
       [] {
         std::vector<uint8_t> file = up_to(6);
         for (size_t n = 0; n < 4 * size_t{floppy_most_sectors}; ++n)
           apridisk_record(file, apridisk_comment, apridisk_stored, std::vector<uint8_t>{});
         for (uint32_t at = 6; at < 8; ++at) sector(file, at / 4, at % 4 + 1);
         return file;
       },
       {6, 7}},
      {"a header shorter than 16 bytes ends what can be placed",
       [] {
         std::vector<uint8_t> file = up_to(7);
         const size_t at = file.size();
         sector(file, 1, 4);
         file[at + 6] = 8;
         return file;
       },
       {7}},
  };
  for (const odd_case& odd : cases) {
    SCOPED_TRACE(odd.name);
    const read_back image = read(odd.make());
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, odd.unreadable);
    expect_readable_sectors_of(image, disk());
  }
}

// ---- Refusals ----

// The header and the first record's type choose the reader; a file whose
// signature is damaged is not taken for ApriDisk, and goes on to libdsk's
// path.
TEST(ApridiskReader, SignatureChoosesTheFormat) {
  const auto format_of = [](std::vector<uint8_t> head) {
    const floppy_format* format = own_floppy_format(head);
    return format == nullptr ? std::string("none") : std::string(format->key);
  };
  std::vector<uint8_t> good = apridisk_header();
  apridisk_text(good, apridisk_creator, "quobrant's tests");
  EXPECT_EQ(format_of(good), "apridisk");
  for (const uint32_t type : {apridisk_deleted, apridisk_sector, apridisk_comment}) {
    std::vector<uint8_t> other = good;
    other[128] = static_cast<uint8_t>(type);
    EXPECT_EQ(format_of(other), "apridisk");
  }
  std::vector<uint8_t> text_changed = good;
  text_changed[4] = 'a';
  std::vector<uint8_t> padding_changed = good;
  padding_changed[100] = 1;
  std::vector<uint8_t> type_unknown = good;
  type_unknown[128] = 4;
  for (const auto& bad : {text_changed, padding_changed, type_unknown, apridisk_header()})
    EXPECT_EQ(format_of(bad), "none");
}

// ---- The row of the tests every reader passes ----

void refusals(const scratch_dir&, std::vector<refused_file>* out) {
  struct refusal_case {
    const char* name;
    apridisk_geometry geometry;
    const char* why;
  };
  const refusal_case cases[] = {
      {"1024-byte sectors", {80, 2, 9, 1024},
       "an ApriDisk image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"256-byte sectors", {40, 1, 16, 256},
       "an ApriDisk image with 256-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"larger than a floppy", {84, 2, 40, 512},
       "an ApriDisk image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"no sector at all", {0, 2, 18, 512}, "an ApriDisk image whose disk layout cannot be found"},
  };
  for (const refusal_case& refusal : cases) {
    const apridisk_geometry& geometry = refusal.geometry;
    const std::vector<uint8_t> raw =
        pattern(size_t{geometry.cylinders} * geometry.heads * geometry.sectors * geometry.sector_size, 8);
    out->push_back({refusal.name, apridisk_file(raw, geometry), refusal.why});
  }
}

void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  out->raw = disk_with_a_file(files);
  ASSERT_FALSE(out->raw.empty());
  const apridisk_sector_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    if (cylinder == 30 && head == 1 && number == 7) return apridisk_choice::deleted_only;
    return mixed(cylinder, head, number);
  };
  const uint32_t flagged = logical_sector(30, 1, 7);
  out->files.push_back({"a deleted sector alone", apridisk_file(out->raw, high_density, choose), flagged, flagged + 1});
}

// SECOND lies after FIRST: its last sector is missing.
void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  const apridisk_sector_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    return logical_sector(cylinder, head, number) == second_last_sector ? apridisk_choice::deleted_only
                                                                        : apridisk_choice::plain;
  };
  out->files.push_back({"disk.dsk", apridisk_file(read_host_bytes(raw_path), high_density, choose)});
}

// No tool writes the format: it has no row among DsktransImages.
const reader_row apridisk_row{.key = "apridisk",
                              .dsktrans_type = nullptr,
                              .extension = ".dsk",
                              .name = "ApriDisk",
                              .refusals = refusals,
                              .runs = runs,
                              .drive = drive};

INSTANTIATE_TEST_SUITE_P(Apridisk, OwnReader, ::testing::Values(apridisk_row), row_key);

}  // namespace
