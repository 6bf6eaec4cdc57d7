// LDBS images read by quobrant's own reader, in its own process:
// dsktrans's images give exactly the raw image's sectors; the status
// flags, copies and block references that a damaged or unusual file holds
// give exactly the sectors that cannot be read; a file cut short keeps what
// it holds; refusals are in the same words as for libdsk's formats; and
// the reads, whether of one sector or of a run, give the same bytes.
//
// The unusual files are dsktrans's images rewritten here byte by byte: no
// tool writes the flags of a damaged disk.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "ldbs_file.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/ldbs.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(path, "ldbs"); }

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) { return (cylinder * 2 + head) * 18 + number - 1; }

// A 1440K floppy with a file in every sector from 33 on, and its LDBS
// image by dsktrans.
disk_and_image make_fixture(const scratch_dir& files) {
  return disk_and_dsktrans_image(files, "ldbs", files / "disk.ldbs");
}

read_back read_bytes(const scratch_dir& files, const std::vector<uint8_t>& bytes) {
  write_host_bytes(files / "edited.ldbs", bytes);
  return read_sectors(files / "edited.ldbs");
}

// The edited file read back: exactly the sectors of expected, in whatever
// order they were gathered, cannot be read, and every other is the disk's.
void expect_exactly_unreadable(const scratch_dir& files, const std::vector<uint8_t>& bytes,
                               std::vector<size_t> expected, const std::vector<uint8_t>& raw) {
  const read_back image = read_bytes(files, bytes);
  ASSERT_EQ(image.error, dos_ok) << image.why;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(image.unreadable, expected);
  expect_readable_sectors_of(image, raw);
}

// A sector's entry or block changed as what says, and whether that leaves
// the sector unreadable.
struct edit_case {
  uint32_t cylinder, head, number;
  const char* what;
  bool unreadable;
};

std::vector<size_t> unreadable_of(std::span<const edit_case> edits) {
  std::vector<size_t> sectors;
  for (const edit_case& edit : edits)
    if (edit.unreadable) sectors.push_back(logical_sector(edit.cylinder, edit.head, edit.number));
  return sectors;
}

// dsktrans stores a sector of one byte as no block, copies 0 and that byte
// as filler; the reader gives it back (the empty sectors after the file).
TEST(LdbsReader, UniformSectorsAreStoredAsTheirFillerAndReadBack) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  ldbs_file file(disk.image);
  const size_t empty = file.sector_entry(70, 0, 1);  // past DATA.BIN: zeros
  EXPECT_EQ(file.bytes()[empty + 6], 0) << "copies";
  EXPECT_EQ(file.bytes()[empty + 7], 0) << "filler";
  EXPECT_EQ(file.u32(empty + 8), 0u) << "block";
  // Filled with E5h instead, it reads as E5h.
  file.bytes()[empty + 7] = 0xe5;
  const read_back image = read_bytes(files, file.bytes());
  ASSERT_EQ(image.error, dos_ok) << image.why;
  EXPECT_EQ(image.unreadable, std::vector<size_t>{});
  const size_t at = logical_sector(70, 0, 1) * 512;
  EXPECT_TRUE(std::all_of(image.sectors.begin() + at, image.sectors.begin() + at + 512,
                          [](uint8_t byte) { return byte == 0xe5; }));
}

// ---- Flags, copies, references ----

TEST(LdbsReader, StatusCopiesAndReferencesGiveExactlyTheirSectors) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  // Inside DATA.BIN (logical sectors 33 on): every sector has a block.
  const edit_case edits[] = {
      {2, 0, 1, "ST1 01h: no address mark", true},
      {2, 0, 2, "ST2 01h: no data address mark", true},
      {2, 1, 18, "ST1 04h: no data", true},
      {3, 0, 5, "ST1 20h: data error", true},
      {3, 0, 6, "ST2 20h: data error in the data", true},
      {3, 0, 7, "ST2 40h: deleted data", false},
      {3, 0, 8, "ST1 80h: end of cylinder", false},
      {3, 0, 9, "ST1 40h: libdsk's deleted mark, which reads the next sector", true},
      {3, 0, 10, "ST1 10h: overrun, bytes lost", true},
      {3, 0, 11, "ST2 10h: wrong cylinder", false},
      {5, 1, 9, "copies 2, the same", false},
      {5, 1, 10, "copies 2 that differ", true},
      {10, 0, 10, "copies 1 and no block", true},
      {10, 0, 11, "copies 0 and a block", true},
      {10, 0, 12, "1024 bytes", true},
      {20, 1, 3, "a block that is no block", true},
      {20, 1, 4, "a block shorter than the sector", true},
      {20, 1, 5, "a block past the end of the file", true},
      {20, 1, 6, "a free block", true},
  };
  ldbs_file file(disk.image);
  // Blocks are appended after every entry is found: the directory stays.
  for (const edit_case& edit : edits) {
    const size_t e = file.sector_entry(edit.cylinder, edit.head, edit.number);
    const std::string what = edit.what;
    const size_t sector = logical_sector(edit.cylinder, edit.head, edit.number) * 512;
    const std::vector<uint8_t> bytes(disk.raw.begin() + sector, disk.raw.begin() + sector + 512);
    if (what.starts_with("ST1")) file.bytes()[e + 4] = static_cast<uint8_t>(std::stoi(what.substr(4, 2), nullptr, 16));
    if (what.starts_with("ST2")) file.bytes()[e + 5] = static_cast<uint8_t>(std::stoi(what.substr(4, 2), nullptr, 16));
    if (what == "copies 2, the same" || what == "copies 2 that differ") {
      std::vector<uint8_t> two = bytes;
      two.insert(two.end(), bytes.begin(), bytes.end());
      if (what == "copies 2 that differ") two[512 + 100] ^= 0x01;
      file.bytes()[e + 6] = 2;
      file.put32(e + 8, file.append_block(std::string("S\x05\x01", 3) + static_cast<char>(edit.number), two));
    }
    if (what == "copies 1 and no block") file.put32(e + 8, 0);
    if (what == "copies 0 and a block") file.bytes()[e + 6] = 0;
    if (what == "1024 bytes") file.bytes()[e + 3] = 3;
    if (what == "a block that is no block") file.put32(e + 8, file.u32(e + 8) + 1);
    if (what == "a block shorter than the sector")
      file.put32(e + 8, file.append_block("S\x14\x01\x04", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 511)));
    if (what == "a block past the end of the file") file.put32(e + 8, 0x7fffff00);
    if (what == "a free block") std::fill_n(file.bytes().begin() + file.u32(e + 8) + 4, 4, 0);
  }
  expect_exactly_unreadable(files, file.bytes(), unreadable_of(edits), disk.raw);
}

// A sector block whose header no longer holds together, or no longer
// names its sector, gives no bytes: libdsk would read past the block, or
// another sector's. Nothing else moves. Readings followed by trailing
// bytes are compared a reading and its trailing bytes apart.
TEST(LdbsReader, DamagedBlockHeadersGiveExactlyTheirSectors) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  // Inside DATA.BIN: every sector has a block of its own, 512 bytes in use
  // and on disk.
  const edit_case edits[] = {
      {4, 0, 1, "in use 7C000000h", true},
      {4, 0, 2, "in use FFFFFFFFh", true},
      {4, 0, 3, "in use one more than on disk", true},
      {4, 1, 4, "on disk 7C000000h", true},
      {4, 1, 5, "on disk past the end of the file", true},
      {6, 0, 6, "its type another sector's number", true},
      {6, 0, 7, "its type another cylinder's", true},
      {6, 1, 8, "its type not a sector's", true},
      {8, 0, 9, "copies 2 with 16 trailing bytes each", false},
      {8, 0, 10, "copies 2 with 16 trailing bytes, readings that differ", true},
      {8, 1, 11, "on disk more than in use", false},
  };
  ldbs_file file(disk.image);
  for (const edit_case& edit : edits) {
    const size_t e = file.sector_entry(edit.cylinder, edit.head, edit.number);
    const size_t block = file.u32(e + 8);
    const std::string what = edit.what;
    const size_t sector = logical_sector(edit.cylinder, edit.head, edit.number) * 512;
    const std::vector<uint8_t> bytes(disk.raw.begin() + sector, disk.raw.begin() + sector + 512);
    if (what == "in use 7C000000h") file.put32(block + 12, 0x7c000000);
    if (what == "in use FFFFFFFFh") file.put32(block + 12, 0xffffffff);
    if (what == "in use one more than on disk") file.put32(block + 12, 513);
    if (what == "on disk 7C000000h") file.put32(block + 8, 0x7c000000);
    if (what == "on disk past the end of the file")
      file.put32(block + 8, 2 * 1024 * 1024);
    if (what == "its type another sector's number") file.bytes()[block + 7] = static_cast<uint8_t>(edit.number + 1);
    if (what == "its type another cylinder's") file.bytes()[block + 5] = static_cast<uint8_t>(edit.cylinder + 1);
    if (what == "its type not a sector's") file.bytes()[block + 4] = 'X';
    if (what.starts_with("copies 2 with 16 trailing")) {
      std::vector<uint8_t> two = bytes;
      two.insert(two.end(), 16, 0x4e);
      two.insert(two.end(), bytes.begin(), bytes.end());
      two.insert(two.end(), 16, 0x4e);
      if (what.ends_with("differ")) two[528 + 100] ^= 0x01;
      file.bytes()[e + 6] = 2;
      file.bytes()[e + 12] = 16;
      file.put32(e + 8, file.append_block(std::string("S\x08", 2) + static_cast<char>(edit.head) +
                                              static_cast<char>(edit.number), two));
    }
    if (what == "on disk more than in use") file.put32(block + 8, 600);
  }
  expect_exactly_unreadable(files, file.bytes(), unreadable_of(edits), disk.raw);
}

// Two entries that claim one sector, or two directory entries that claim
// one track, never stand in for each other: the one whose block names it
// is it; where they cannot be told apart (two headers of the track's id,
// two fillers that differ), it cannot be read.
TEST(LdbsReader, DuplicateClaimsAreToldApartOrUnreadable) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  ldbs_file file(disk.image);
  std::vector<size_t> expected;
  const auto whole_track = [&](uint32_t cylinder, uint32_t head) {
    for (uint32_t number = 1; number <= 18; ++number) expected.push_back(logical_sector(cylinder, head, number));
  };
  // Sector (2, 0, 5) relabelled as 6, ahead of the real 6: 6 reads its own.
  file.bytes()[file.sector_entry(2, 0, 5) + 2] = 6;
  expected.push_back(logical_sector(2, 0, 5));
  // The directory's entry of (11, 1) relabelled as (75, 1), ahead of the
  // real one: (75, 1) reads its own sectors.
  file.bytes()[file.track_entry(11, 1) + 1] = 75;
  whole_track(11, 1);
  // (12, 1) relabelled as (76, 1), its header's type too: two headers of
  // one track.
  const uint32_t header_12 = file.track_block(12, 1);
  file.bytes()[file.track_entry(12, 1) + 1] = 76;
  file.bytes()[header_12 + 5] = 76;
  whole_track(12, 1);
  whole_track(76, 1);
  // Empty sectors stored as their filler: two zero fillers that claim one
  // ID give the same bytes; a zero and an E5h one do not.
  file.bytes()[file.sector_entry(70, 0, 2) + 2] = 1;
  expected.push_back(logical_sector(70, 0, 2));
  const size_t e5 = file.sector_entry(70, 1, 2);
  file.bytes()[e5 + 7] = 0xe5;
  file.bytes()[e5 + 2] = 1;
  expected.push_back(logical_sector(70, 1, 1));
  expected.push_back(logical_sector(70, 1, 2));
  expect_exactly_unreadable(files, file.bytes(), expected, disk.raw);
}

// A track that the directory does not name, one whose header is no block,
// and one whose header counts more entries than it holds: each of their
// sectors cannot be read, and none of the others moves. The boot sector
// unreadable, the layout comes from the tracks, and is the same.
TEST(LdbsReader, DamagedTracksLeaveEveryOtherSectorInPlace) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  ldbs_file file(disk.image);
  file.bytes()[file.track_entry(12, 1) + 1] = 200;      // now names cylinder 200, whose header it is not
  file.bytes()[file.track_block(20, 0) + 4] = 'X';       // its type no longer its id
  file.bytes()[file.track_block(30, 1) + 20 + 4] = 200;  // 200 entries counted
  std::vector<size_t> expected;
  for (const auto& [cylinder, head] : {std::pair{12u, 1u}, {20u, 0u}, {30u, 1u}})
    for (uint32_t number = 1; number <= 18; ++number) expected.push_back(logical_sector(cylinder, head, number));
  ASSERT_NO_FATAL_FAILURE(expect_exactly_unreadable(files, file.bytes(), expected, disk.raw));

  // The boot sector unreadable: the directory's tracks give the layout.
  file.bytes()[file.sector_entry(0, 0, 1) + 4] = 0x20;
  expected.insert(expected.begin(), 0);
  expect_exactly_unreadable(files, file.bytes(), expected, disk.raw);
}

// dsktrans writes the directory last: a file cut in the middle of a sector
// has none, and no layout. With the directory first (the file rewritten,
// every reference moved with it), every sector whose block the cut took
// cannot be read, the first of them the one it went through, and every
// other reads.
TEST(LdbsReader, FileCutInTheMiddleOfASector) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  for (const bool directory_first : {false, true}) {
    SCOPED_TRACE(directory_first ? "the directory first" : "the directory last");
    ldbs_file file(disk.image);
    if (directory_first) {
      file.directory_first();
      const read_back whole = read_bytes(files, file.bytes());
      ASSERT_EQ(whole.error, dos_ok) << whole.why;
      ASSERT_TRUE(whole.sectors == disk.raw);
    }
    // Sector 500 lies in DATA.BIN: its bytes are nowhere else in the file.
    auto& bytes = file.bytes();
    const auto sector_500 =
        std::search(bytes.begin(), bytes.end(), disk.raw.begin() + 500 * 512, disk.raw.begin() + 501 * 512);
    ASSERT_NE(sector_500, bytes.end());
    bytes.resize(static_cast<size_t>(sector_500 - bytes.begin()) + 256);
    const read_back cut = read_bytes(files, bytes);
    if (!directory_first) {
      EXPECT_EQ(cut.error, dos_general_failure);
      EXPECT_EQ(cut.why, "an LDBS image whose disk layout cannot be found");
      continue;
    }
    ASSERT_EQ(cut.error, dos_ok) << cut.why;
    ASSERT_FALSE(cut.unreadable.empty());
    EXPECT_EQ(cut.unreadable.front(), 500u);
    expect_readable_sectors_of(cut, disk.raw);
    // DATA.BIN's sectors past the cut are all gone.
    for (size_t sector = 500; sector < 33 + 1440 * 1024 / 3 / 512; ++sector)
      EXPECT_TRUE(std::binary_search(cut.unreadable.begin(), cut.unreadable.end(), sector)) << sector;
  }
}

// ---- Bounds ----

// A directory of 4096 tracks of 256 sectors, with no boot sector: the
// layout's scan stops once the tracks it read count more sectors than a
// floppy holds, keeps none of them, and the image is refused as too large.
// No tool writes such a file: it is made here, as the format lays it out.
TEST(LdbsReader, ScanOfTooManyTracksStopsAtAFloppysSectors) {
  constexpr uint32_t tracks = 4096, sectors = 256, entry_bytes = 16;
  std::vector<uint8_t> bytes{'L', 'B', 'S', 1, 'D', 'S', 'K', 2};
  bytes.resize(20);
  const auto put16 = [&](uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  };
  const auto put32 = [&](uint32_t value) {
    put16(value & 0xffff);
    put16(value >> 16);
  };
  const auto block_head = [&](std::array<uint8_t, 4> type, uint32_t length) {
    bytes.insert(bytes.end(), {'L', 'D', 'B', 1});
    bytes.insert(bytes.end(), type.begin(), type.end());
    put32(length), put32(length), put32(0);
  };
  std::vector<uint32_t> headers;
  for (uint32_t track = 0; track < tracks; ++track) {
    const uint32_t cylinder = track / 2, head = track % 2;
    headers.push_back(static_cast<uint32_t>(bytes.size()));
    block_head({'T', static_cast<uint8_t>(cylinder), static_cast<uint8_t>(cylinder >> 8), static_cast<uint8_t>(head)},
               12 + sectors * entry_bytes);
    put16(12), put16(entry_bytes), put16(sectors);
    bytes.insert(bytes.end(), {2, 2, 0x54, 0}), put16(0);
    // Every sector stored as a filler of zeros: no boot sector.
    for (uint32_t number = 1; number <= sectors; ++number) {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head),
                                 static_cast<uint8_t>(number), 2, 0, 0, 0, 0});
      bytes.resize(bytes.size() + 8);
    }
  }
  const auto directory = static_cast<uint32_t>(bytes.size());
  block_head({'D', 'I', 'R', 1}, 2 + tracks * 8);
  put16(tracks);
  for (uint32_t track = 0; track < tracks; ++track) {
    bytes.insert(bytes.end(), {'T', static_cast<uint8_t>(track / 2), static_cast<uint8_t>(track / 2 >> 8),
                               static_cast<uint8_t>(track % 2)});
    put32(headers[track]);
  }
  for (size_t n = 0; n < 4; ++n) bytes[16 + n] = static_cast<uint8_t>(directory >> (8 * n));

  uint64_t read_bytes_total = 0;
  ldbs_reader reader([&](uint64_t offset, std::span<uint8_t> out) -> size_t {
    if (offset >= bytes.size()) return 0;
    const size_t count = std::min<size_t>(out.size(), bytes.size() - static_cast<size_t>(offset));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    read_bytes_total += count;
    return count;
  });
  uint32_t figure = 0;
  EXPECT_EQ(reader.open(&figure), floppy_outcome::too_large);
  EXPECT_GT(figure, floppy_most_sectors);
  // A floppy's tracks take some 100 KB of headers; the file holds 17 MB.
  EXPECT_LT(read_bytes_total, 2u * 1024 * 1024) << "of a file of " << bytes.size();
}

// ---- The row of the tests every reader passes ----

// dsktrans's image, edited.
void refusals(const scratch_dir& files, std::vector<refused_file>* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  struct refusal_case {
    const char* name;
    void (*edit)(ldbs_file&);
    const char* why;
  };
  const refusal_case cases[] = {
      {"1024-byte sectors",
       [](ldbs_file& file) {
         for (uint32_t cylinder = 0; cylinder < 80; ++cylinder)
           for (uint32_t head = 0; head < 2; ++head)
             for (uint32_t number = 1; number <= 18; ++number) file.bytes()[file.sector_entry(cylinder, head, number) + 3] = 3;
       },
       "an LDBS image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"a boot sector of a larger disk",
       [](ldbs_file& file) {
         const uint32_t boot = file.u32(file.sector_entry(0, 0, 1) + 8) + 20;
         file.bytes()[boot + 19] = 0x00, file.bytes()[boot + 20] = 0x19;  // 6400 sectors
       },
       "an LDBS image of 3186 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"an empty directory",
       [](ldbs_file& file) { file.bytes()[file.directory() + 20] = 0, file.bytes()[file.directory() + 21] = 0; },
       "an LDBS image whose disk layout cannot be found"},
      {"no directory block", [](ldbs_file& file) { file.put32(16, 0); },
       "an LDBS image whose disk layout cannot be found"},
  };
  for (const refusal_case& refusal : cases) {
    ldbs_file file(disk.image);
    refusal.edit(file);
    out->push_back({refusal.name, file.bytes(), refusal.why});
  }
}

void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  disk_and_image disk = make_fixture(files);
  ASSERT_FALSE(disk.raw.empty());
  out->raw = disk.raw;
  ldbs_file file(disk.image);
  file.bytes()[file.sector_entry(30, 1, 7) + 5] = 0x20;
  const uint32_t flagged = logical_sector(30, 1, 7);
  out->files.push_back({"a sector's status", file.bytes(), flagged, flagged + 1});
}

void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  ASSERT_TRUE(convert(raw_path, "ldbs", files / "disk.ldbs"));
  ldbs_file file(read_host_bytes(files / "disk.ldbs"));
  const uint32_t flagged = second_last_sector;
  file.bytes()[file.sector_entry(flagged / 36, flagged / 18 % 2, flagged % 18 + 1) + 4] = 0x04;
  out->files.push_back({"disk.ldbs", file.bytes()});
}

const reader_row ldbs_row{.key = "ldbs",
                          .dsktrans_type = "ldbs",
                          .extension = ".ldbs",
                          .name = "LDBS",
                          .refusals = refusals,
                          .runs = runs,
                          .drive = drive};

INSTANTIATE_TEST_SUITE_P(Ldbs, DsktransImages, ::testing::Values(ldbs_row), row_key);
INSTANTIATE_TEST_SUITE_P(Ldbs, OwnReader, ::testing::Values(ldbs_row), row_key);

}  // namespace
