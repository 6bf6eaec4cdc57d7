// TeleDisk images read by quobrant's own reader, in its own process:
// dsktrans's images, plain and recompressed with advanced compression,
// give exactly the raw image's sectors; TeleDisk's flags give exactly
// their unreadable sectors; a tail cut off and blocks that make no sense
// leave every other sector in place; refusals are in the same words as for
// libdsk's formats; and the reads, of one sector or of a run, give the
// same bytes.
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/images/td0.h"
#include "reader_fixtures.h"
#include "teledisk_writer.h"

namespace {

using namespace archive_test;

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(path, "tele"); }

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) { return (cylinder * 2 + head) * 18 + number - 1; }

// TeleDisk's CRC as its polynomial defines it, a bit at a time.
uint16_t crc_by_bits(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (const uint8_t byte : bytes)
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
      crc = static_cast<uint16_t>(crc << 1 ^ (top ? 0xa097 : 0));
    }
  return crc;
}

// A sector's data CRC, folded where this processor folds and by tables
// elsewhere, is the polynomial's, over sizes that fold and sizes that do
// not, and data of every bit.
TEST(Td0Crc, TheDataCrcIsThePolynomials) {
  for (const size_t size : {size_t{3}, size_t{64}, size_t{128}, size_t{500}, size_t{512}, size_t{576}, size_t{1024}})
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      const std::vector<uint8_t> data = pattern(size, seed);
      EXPECT_EQ(td0_data_crc(data), crc_by_bits(data)) << size << " bytes, seed " << seed;
      EXPECT_EQ(td0_crc(data), crc_by_bits(data)) << size << " bytes, seed " << seed;
    }
}

// A 1.44 MB floppy with a file, and dsktrans's TeleDisk image of it.
struct tool_images {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> teledisk;
};

tool_images floppy_with_a_file(const scratch_dir& files, uint32_t seed = 7) {
  const fs::path raw = files / "disk.img";
  if (!make_floppy(floppies[0], raw, seed) || !convert(raw, "tele", files / "disk.td0")) return {};
  return {read_host_bytes(raw), read_host_bytes(files / "disk.td0")};
}

// The two forms of every TeleDisk image the tests read.
struct form {
  const char* name;
  std::vector<uint8_t> (*make)(std::span<const uint8_t> normal);
};

const form forms[] = {
    {"normal", [](std::span<const uint8_t> normal) { return std::vector<uint8_t>(normal.begin(), normal.end()); }},
    {"advanced compression", teledisk_advanced},
};

// ---- Flags and damage ----

TEST(Td0Reader, FlagsGiveExactlyTheirUnreadableSectors) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  struct flag_case {
    uint32_t cylinder, head, number;
    uint8_t flags;
    bool unreadable;
  };
  // Inside DATA.BIN, which starts at logical sector 33, and past its end.
  const flag_case flagged[] = {
      {3, 1, 4, teledisk_crc_error, true},
      {20, 0, 18, teledisk_no_data, true},
      {44, 1, 1, teledisk_crc_error | teledisk_deleted, true},
      {5, 0, 9, teledisk_skipped, true},
      {75, 1, 2, teledisk_skipped, true},
      {7, 1, 7, teledisk_deleted, false},
      {60, 0, 3, 0x40, true},  // data without an ID
  };
  const teledisk_flag_choice choose = [&](uint32_t cylinder, uint32_t head, uint32_t number) -> uint8_t {
    for (const flag_case& one : flagged)
      if (one.cylinder == cylinder && one.head == head && one.number == number) return one.flags;
    return 0;
  };
  std::vector<size_t> expected;
  for (const flag_case& one : flagged)
    if (one.unreadable) expected.push_back(logical_sector(one.cylinder, one.head, one.number));
  std::sort(expected.begin(), expected.end());
  const std::vector<uint8_t> with_flags = teledisk_with_flags(disk.teledisk, choose);
  for (const form& shape : forms) {
    SCOPED_TRACE(shape.name);
    write_host_bytes(files / "flags.td0", shape.make(with_flags));
    const read_back image = read_sectors(files / "flags.td0");
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, expected);
    expect_readable_sectors_of(image, disk.raw);
  }
}

// Cut in the middle of sector 500, which lies in DATA.BIN (stored as it
// is: its bytes do not repeat): it and every sector after it are flagged,
// none before moves. The advanced form cut in the middle loses its tail
// the same way.
TEST(Td0Reader, TailCutOffInASector) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  std::vector<uint8_t> cut = disk.teledisk;
  const auto sector_500 = std::search(cut.begin(), cut.end(), disk.raw.begin() + 500 * 512, disk.raw.begin() + 501 * 512);
  ASSERT_NE(sector_500, cut.end());
  cut.resize(static_cast<size_t>(sector_500 - cut.begin()) + 256);
  write_host_bytes(files / "cut.td0", cut);
  const read_back image = read_sectors(files / "cut.td0");
  ASSERT_EQ(image.error, dos_ok) << image.why;
  ASSERT_FALSE(image.unreadable.empty());
  EXPECT_EQ(image.unreadable.front(), 500u);
  EXPECT_EQ(image.unreadable.size(), disk.raw.size() / 512 - 500);
  expect_readable_sectors_of(image, disk.raw);

  std::vector<uint8_t> advanced = teledisk_advanced(disk.teledisk);
  advanced.resize(advanced.size() / 2);
  write_host_bytes(files / "cut.td0", advanced);
  const read_back half = read_sectors(files / "cut.td0");
  ASSERT_EQ(half.error, dos_ok) << half.why;
  ASSERT_FALSE(half.unreadable.empty());
  const size_t first = half.unreadable.front();
  EXPECT_GT(first, 33u);
  EXPECT_EQ(half.unreadable.size(), disk.raw.size() / 512 - first) << "every sector after the cut is flagged";
  expect_readable_sectors_of(half, disk.raw);
}

// Each check that the format carries, on dsktrans's image: a damaged
// record loses what it holds and nothing else, in either form. Sector 500
// (13, 1, 15) lies in DATA.BIN and is stored as it is; track (11, 1) does
// too, (75, 1) lies past its end.
TEST(Td0Reader, EachCheckOfTheFormatLosesOnlyWhatIsDamaged) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  const std::vector<teledisk_track_place> places = teledisk_places(disk.teledisk);
  ASSERT_EQ(places.size(), 160u);
  const teledisk_track_place& track_11_1 = places[11 * 2 + 1];
  const size_t block_500 = places[13 * 2 + 1].blocks[14];
  ASSERT_NE(block_500, 0u);
  ASSERT_EQ(disk.teledisk[block_500 + 2], 0) << "sector 500 is stored as it is";
  std::vector<size_t> track_11_1_sectors;
  for (uint32_t number = 1; number <= 18; ++number) track_11_1_sectors.push_back(logical_sector(11, 1, number));

  struct damage_case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::vector<size_t> unreadable;
  };
  const damage_case cases[] = {
      {"four bytes of a sector's data changed",
       [&](std::vector<uint8_t>& image) {
         for (size_t at = 100; at < 104; ++at) image[block_500 + 3 + at] ^= 0x5a;
       },
       {500}},
      {"a sector's CRC changed",
       [&](std::vector<uint8_t>& image) { image[places[13 * 2 + 1].sectors[14] + 5] ^= 0x01; },
       {500}},
      {"a data block's length word changed: the scan stays in step",
       [&](std::vector<uint8_t>& image) { image[block_500] = 0x50, image[block_500 + 1] = 0x01; },
       {500}},
      {"a sector's flags that say it was skipped, its block still there",
       [&](std::vector<uint8_t>& image) { image[places[13 * 2 + 1].sectors[14] + 4] = teledisk_skipped; },
       {500}},
      {"a track header relabelled as (75, 1): its CRC fails",
       [&](std::vector<uint8_t>& image) { image[track_11_1.header + 1] = 75; },
       track_11_1_sectors},
      {"a track relabelled as (75, 1) whole, its CRC and its sectors' IDs made again",
       [&](std::vector<uint8_t>& image) {
         image[track_11_1.header + 1] = 75;
         image[track_11_1.header + 3] = teledisk_track_crc(18, 75, 1);
         for (const size_t sector : track_11_1.sectors) image[sector] = 75;
       },
       track_11_1_sectors},
  };
  for (const damage_case& one : cases) {
    std::vector<uint8_t> damaged = disk.teledisk;
    one.damage(damaged);
    for (const form& shape : forms) {
      SCOPED_TRACE(std::string(one.name) + ", " + shape.name);
      write_host_bytes(files / "damaged.td0", shape.make(damaged));
      const read_back image = read_sectors(files / "damaged.td0");
      ASSERT_EQ(image.error, dos_ok) << image.why;
      EXPECT_EQ(image.unreadable, one.unreadable);
      expect_readable_sectors_of(image, disk.raw);
    }
  }
}

// The reproducer through the DOS services: four bytes changed in a sector
// of SECOND, whose record still reads whole; FIRST restores, SECOND fails.
TEST(Td0Reader, ASectorWhoseCrcFailsIsADataError) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const fs::path raw_path = files / "disk.img";
  const two_files made = two_file_floppy(files, raw_path);
  ASSERT_FALSE(made.first.empty());
  ASSERT_TRUE(convert(raw_path, "tele", files / "plain.td0"));
  std::vector<uint8_t> image = read_host_bytes(files / "plain.td0");
  // SECOND's sectors follow FIRST's; its bytes do not repeat, so its
  // sectors are stored as they are.
  const std::vector<uint8_t> raw = read_host_bytes(raw_path);
  const size_t in_second = (33 + 40 + 20) * size_t{512};
  const auto stored = std::search(image.begin(), image.end(), raw.begin() + static_cast<std::ptrdiff_t>(in_second),
                                  raw.begin() + static_cast<std::ptrdiff_t>(in_second + 512));
  ASSERT_NE(stored, image.end());
  for (size_t at = 200; at < 204; ++at) stored[static_cast<std::ptrdiff_t>(at)] ^= 0xff;
  for (const form& shape : forms) {
    SCOPED_TRACE(shape.name);
    write_host_bytes(files / "disk.td0", shape.make(image));
    expect_first_whole_and_second_failing(files / "disk.td0", made.first);
  }
}

// However the file lies, the scan reads no more than a floppy's records:
// tracks of 254 sectors of 8192 bytes, without end, are read as far as
// 4 MiB and a buffer's worth, where 24576 such records were read before
// (200 MB).
TEST(Td0Reader, TheScanReadsNoMoreThanAFloppysRecords) {
  std::vector<uint8_t> track{254, 0, 0, 0};
  for (uint32_t number = 1; number <= 254; ++number) {
    track.insert(track.end(), {0, 0, static_cast<uint8_t>(number), 6, 0, 0, 0x01, 0x20, 0});
    track.resize(track.size() + 8192, static_cast<uint8_t>(number));
  }
  std::vector<uint8_t> header{'T', 'D', 0, 0x2a, 0x15, 0, 3, 0, 0, 1};
  const uint16_t crc = teledisk_crc(header);
  header.insert(header.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
  uint64_t bytes_read = 0;
  // Track n at cylinder n, its header's CRC right.
  const auto byte_at = [&](uint64_t offset) -> uint8_t {
    if (offset < header.size()) return header[offset];
    const uint64_t in_track = (offset - header.size()) % track.size();
    const auto cylinder = static_cast<uint8_t>((offset - header.size()) / track.size());
    if (in_track == 1) return cylinder;
    if (in_track == 3) return teledisk_track_crc(254, cylinder, 0);
    return track[in_track];
  };
  const floppy_read_at endless = [&](uint64_t offset, std::span<uint8_t> out) {
    for (size_t n = 0; n < out.size(); ++n, ++offset) out[n] = byte_at(offset);
    bytes_read += out.size();
    return out.size();
  };
  td0_reader reader(endless);
  uint32_t figure = 0;
  EXPECT_EQ(reader.open(&figure), floppy_outcome::sector_size);
  EXPECT_EQ(figure, 8192u);
  EXPECT_LE(bytes_read, uint64_t{5} << 20);
}

// TeleDisk files written byte by byte, on a disk of two cylinders of four
// sectors, one head: what a damaged file may hold and no tool writes.
class Td0OddRecords : public ::testing::Test {
 public:  // to the row's makers too
  // The disk: a boot sector that gives the layout, then sectors whose
  // bytes suit each encoding: 5 a two-byte pattern, 6 a literal run and
  // two patterns, the others bytes that do not repeat.
  static std::vector<uint8_t> sector_bytes(uint32_t sector) {
    std::vector<uint8_t> bytes(512);
    if (sector == 0) {
      bytes[0] = 0xeb;
      bytes[11] = 0x00, bytes[12] = 0x02;  // bytes per sector
      bytes[19] = 8;                       // total sectors
      bytes[24] = 4;                       // sectors per track
      bytes[26] = 1;                       // heads
      return bytes;
    }
    if (sector == 5) {
      for (size_t at = 0; at < 512; at += 2) bytes[at] = 0x5a, bytes[at + 1] = 0xa5;
      return bytes;
    }
    if (sector == 6) {
      for (size_t at = 0; at < 10; ++at) bytes[at] = static_cast<uint8_t>(at);
      for (size_t at = 10; at < 410; ++at) bytes[at] = static_cast<uint8_t>("WXYZ"[(at - 10) % 4]);
      for (size_t at = 410; at < 512; ++at) bytes[at] = (at - 410) % 2 == 0 ? 0x11 : 0x22;
      return bytes;
    }
    for (size_t at = 0; at < 512; ++at) bytes[at] = static_cast<uint8_t>(sector * 37 + at * 13 + at / 256);
    return bytes;
  }

  static std::vector<uint8_t> disk() {
    std::vector<uint8_t> bytes;
    for (uint32_t sector = 0; sector < 8; ++sector) {
      const std::vector<uint8_t> one = sector_bytes(sector);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  }

  // comment_damage: 1 changes a byte of the text, 2 makes its length one
  // more, either after its CRC was made.
  static void header(std::vector<uint8_t>& file, bool comment = false, int comment_damage = 0) {
    file = {'T', 'D', 0, 0x2a, 0x15, 0, 3, static_cast<uint8_t>(comment ? 0x80 : 0), 0, 1};
    const uint16_t crc = teledisk_crc(file);
    file.insert(file.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    if (comment) {
      const std::string text = "written by quobrant's tests";
      std::vector<uint8_t> block{static_cast<uint8_t>(text.size()), 0, 95, 0, 2, 10, 20, 30};
      block.insert(block.end(), text.begin(), text.end());
      const uint16_t comment_crc = teledisk_crc(block);
      if (comment_damage == 1) block.back() ^= 0x20;
      if (comment_damage == 2) ++block[0];
      file.insert(file.end(), {static_cast<uint8_t>(comment_crc), static_cast<uint8_t>(comment_crc >> 8)});
      file.insert(file.end(), block.begin(), block.end());
    }
  }

  // A track header, its CRC right.
  static void track(std::vector<uint8_t>& file, uint8_t cylinder, uint8_t count, uint8_t head = 0) {
    file.insert(file.end(), {count, cylinder, head, teledisk_track_crc(count, cylinder, head)});
  }

  // A sector's header, with the CRC of the disk's bytes for it, and,
  // unless the flags say none, its block: the encoding and its bytes, the
  // length field counting both unless given.
  static void sector(std::vector<uint8_t>& file, uint8_t cylinder, uint8_t number, std::vector<uint8_t> block,
                     uint8_t flags = 0, uint8_t size_code = 2, int length = -1) {
    const auto crc = static_cast<uint8_t>(teledisk_crc(sector_bytes(cylinder * 4u + number - 1)));
    file.insert(file.end(), {cylinder, 0, number, size_code, flags, crc});
    if ((flags & 0x30) != 0) return;
    const auto field = static_cast<uint16_t>(length < 0 ? block.size() : static_cast<size_t>(length));
    file.insert(file.end(), {static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8)});
    file.insert(file.end(), block.begin(), block.end());
  }

  // The block for a logical sector as the encodings suit it.
  static std::vector<uint8_t> block_of(uint32_t logical) {
    if (logical == 5) return {1, 0, 1, 0x5a, 0xa5};
    if (logical == 6) {
      std::vector<uint8_t> block{2, 0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
      block.insert(block.end(), {2, 100, 'W', 'X', 'Y', 'Z', 1, 51, 0x11, 0x22});
      return block;
    }
    std::vector<uint8_t> block{0};
    const std::vector<uint8_t> bytes = sector_bytes(logical);
    block.insert(block.end(), bytes.begin(), bytes.end());
    return block;
  }

  // A whole track, its sectors in the order given.
  static void whole_track(std::vector<uint8_t>& file, uint8_t cylinder, std::vector<uint8_t> numbers = {1, 2, 3, 4}) {
    track(file, cylinder, static_cast<uint8_t>(numbers.size()));
    for (const uint8_t number : numbers) sector(file, cylinder, number, block_of(cylinder * 4u + number - 1));
  }

  read_back read(const std::vector<uint8_t>& file) {
    write_host_bytes(files_ / "odd.td0", file);
    return read_sectors(files_ / "odd.td0");
  }

  scratch_dir files_;
};

// Each case changes the good file in one way; the sectors named cannot be
// read, every other one is the disk's, in either form of the file.
TEST_F(Td0OddRecords, EachGivesItsFlagsAndNoOtherSectorMoves) {
  // Track 1 with sector number 2 (logical 5) or 3 (logical 6) replaced.
  const auto second_track_with = [](uint8_t number, const std::vector<uint8_t>& block, int length = -1,
                                    uint8_t size_code = 2) {
    std::vector<uint8_t> file;
    header(file);
    whole_track(file, 0);
    track(file, 1, 4);
    for (uint8_t n = 1; n <= 4; ++n)
      if (n == number)
        sector(file, 1, n, block, 0, size_code, length);
      else
        sector(file, 1, n, block_of(4u + n - 1));
    file.push_back(0xff);
    return file;
  };
  std::vector<uint8_t> runs = block_of(6);
  struct odd_case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<size_t> unreadable;
  };
  std::vector<odd_case> cases;
  {
    std::vector<uint8_t> file;
    header(file, true);
    whole_track(file, 0, {1, 3, 2, 4});
    whole_track(file, 1, {4, 2, 3, 1});
    cases.push_back({"every encoding, a comment, interleaved numbers, no end marker", file, {}});
  }
  {
    std::vector<uint8_t> block = block_of(5);
    block[0] = 3;
    cases.push_back({"an unknown encoding", second_track_with(2, block), {5}});
  }
  {
    std::vector<uint8_t> block = block_of(4);
    block.push_back(0);
    cases.push_back({"bytes as they are, one more than the sector", second_track_with(1, block), {4}});
    block.resize(512);
    cases.push_back({"bytes as they are, one fewer than the sector", second_track_with(1, block), {4}});
  }
  {
    std::vector<uint8_t> block = runs;
    block[block.size() - 3] = 52;
    cases.push_back({"runs that overflow the sector", second_track_with(3, block), {6}});
    block = runs;
    block.resize(block.size() - 4);
    cases.push_back({"runs that leave the sector short", second_track_with(3, block), {6}});
    block = runs;
    block.push_back(0x33);
    cases.push_back({"runs followed by a byte that the length counts", second_track_with(3, block), {6}});
    block = runs;
    block.insert(block.begin() + 13, {20, 1});  // a pattern of 2^20 bytes
    cases.push_back({"a run of a pattern longer than any sector", second_track_with(3, block), {6}});
  }
  cases.push_back({"a pattern that does not fill the sector", second_track_with(2, {1, 255, 0, 0x5a, 0xa5}), {5}});
  // The block's encoding gives its length too: the scan stays in step,
  // and only the sector whose two lengths disagree is lost.
  cases.push_back({"a length field that claims more than the block", second_track_with(2, block_of(5), 7), {5}});
  cases.push_back({"a length field that cannot hold the encoding byte", second_track_with(2, block_of(5), 0), {5}});
  cases.push_back({"a length field beyond any block of the sector", second_track_with(4, block_of(7), 0x9000), {7}});
  {
    std::vector<uint8_t> file = second_track_with(3, runs, static_cast<int>(runs.size()) - 2);
    cases.push_back({"a length field short of the runs", file, {6}});
  }
  {
    std::vector<uint8_t> block = block_of(7);
    block.insert(block.end(), 512, 7);
    cases.push_back({"a 1024-byte sector among 512-byte ones", second_track_with(4, block, -1, 3), {7}});
  }
  {
    std::vector<uint8_t> file;
    header(file);
    whole_track(file, 0);
    track(file, 1, 4);
    sector(file, 1, 1, block_of(4), 0x02);
    sector(file, 1, 2, {}, 0x20);
    sector(file, 1, 3, block_of(6), 0x40);
    sector(file, 1, 4, block_of(7), 0x04);
    whole_track(file, 1);  // read again, whole, later: neither can stand
    file.push_back(0xff);
    cases.push_back({"flags, and a track read twice", file, {4, 5, 6, 7}});
  }
  {
    std::vector<uint8_t> file;
    header(file, true, 1);
    whole_track(file, 0);
    whole_track(file, 1);
    cases.push_back({"a comment whose CRC fails, its length right", file, {}});
  }
  {
    std::vector<uint8_t> file;
    header(file);
    whole_track(file, 0);
    const size_t track_1 = file.size();
    whole_track(file, 1);
    file[track_1 + 3] ^= 0x01;
    cases.push_back({"a track header whose CRC fails", file, {4, 5, 6, 7}});
  }
  {
    std::vector<uint8_t> file;
    header(file);
    whole_track(file, 0);
    track(file, 1, 4);
    sector(file, 1, 1, block_of(4));
    sector(file, 1, 2, block_of(5));
    sector(file, 1, 2, block_of(6));  // sector 3's record, its number damaged
    sector(file, 1, 4, block_of(7));
    cases.push_back({"two sectors whose IDs name one", file, {5, 6}});
  }
  {
    std::vector<uint8_t> bad = block_of(4);
    bad[1] ^= 0x01;
    cases.push_back({"a sector whose bytes do not give its CRC", second_track_with(1, bad), {4}});
  }
  {
    std::vector<uint8_t> file;
    header(file);
    whole_track(file, 0);
    file.push_back(0xff);
    whole_track(file, 1);  // after the end marker: not part of the image
    cases.push_back({"a track after the end marker", file, {4, 5, 6, 7}});
  }
  for (const odd_case& odd : cases)
    for (const form& shape : forms) {
      SCOPED_TRACE(std::string(odd.name) + ", " + shape.name);
      const read_back image = read(shape.make(odd.file));
      ASSERT_EQ(image.error, dos_ok) << image.why;
      EXPECT_EQ(image.unreadable, odd.unreadable);
      expect_readable_sectors_of(image, disk());
    }
}

// ---- Refusals ----

// A comment whose length was damaged, its CRC failing: the first track
// header, read where that length puts it, fails its CRC too, and the
// tracks cannot be placed.
TEST_F(Td0OddRecords, ACommentWhoseLengthIsDamagedLeavesNoTrackToPlace) {
  std::vector<uint8_t> file;
  header(file, true, 2);
  whole_track(file, 0);
  whole_track(file, 1);
  for (const form& shape : forms) {
    SCOPED_TRACE(shape.name);
    const read_back image = read(shape.make(file));
    EXPECT_EQ(image.error, dos_general_failure);
    EXPECT_EQ(image.why, "a TeleDisk image whose disk layout cannot be found");
  }
}

// dsktrans's image of an 800K disk of 1024-byte sectors.
TEST(Td0Reader, DsktransImageWithLargeSectorsIsRefused) {
  SKIP_WITHOUT(dsktrans);
  scratch_dir files;
  write_host_bytes(files / "acorn.raw", pattern(800 * 1024, 9));
  ASSERT_TRUE(succeeds(dsktrans, "-itype raw -format acorn800 -otype tele " + quoted(files / "acorn.raw") + " " +
                                     quoted(files / "acorn.td0")));
  const read_back image = read_sectors(files / "acorn.td0");
  EXPECT_EQ(image.error, dos_general_failure);
  EXPECT_EQ(image.why, "a TeleDisk image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors");
}

// ---- The row of the tests every reader passes ----

// The refusals of the row below: written byte by byte, each in both forms.
void refusals(const scratch_dir&, std::vector<refused_file>* out) {
  struct refusal_case {
    const char* name;
    uint8_t cylinders, heads, sectors, size_code;
    const char* why;
  };
  const refusal_case cases[] = {
      {"1024-byte sectors", 80, 2, 5, 3,
       "a TeleDisk image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"256-byte sectors", 40, 1, 16, 1,
       "a TeleDisk image with 256-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"larger than a floppy", 84, 2, 40, 2,
       "a TeleDisk image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"no track at all", 0, 2, 18, 2, "a TeleDisk image whose disk layout cannot be found"},
  };
  for (const refusal_case& refusal : cases) {
    std::vector<uint8_t> file;
    Td0OddRecords::header(file);
    uint32_t seed = 1;
    for (uint8_t cylinder = 0; cylinder < refusal.cylinders; ++cylinder)
      for (uint8_t head = 0; head < refusal.heads; ++head) {
        Td0OddRecords::track(file, cylinder, refusal.sectors, head);
        for (uint8_t number = 1; number <= refusal.sectors; ++number) {
          std::vector<uint8_t> block{0};
          // Bytes that do not repeat in the first sector, a fill after it
          // (which keeps the advanced form quick to make).
          const size_t size = 128u << refusal.size_code;
          const std::vector<uint8_t> bytes =
              seed == 1 ? pattern(size, seed) : std::vector<uint8_t>(size, static_cast<uint8_t>(seed));
          ++seed;
          const auto crc = static_cast<uint8_t>(teledisk_crc(bytes));
          file.insert(file.end(), {cylinder, head, number, refusal.size_code, 0, crc});
          block.insert(block.end(), bytes.begin(), bytes.end());
          file.insert(file.end(), {static_cast<uint8_t>(block.size()), static_cast<uint8_t>(block.size() >> 8)});
          file.insert(file.end(), block.begin(), block.end());
        }
      }
    file.push_back(0xff);
    for (const form& shape : forms)
      out->push_back({std::string(refusal.name) + ", " + shape.name, shape.make(file), refusal.why});
  }
}

void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  out->raw = disk.raw;
  const teledisk_flag_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) -> uint8_t {
    return cylinder == 30 && head == 1 && number == 7 ? teledisk_crc_error : 0;
  };
  const std::vector<uint8_t> with_flag = teledisk_with_flags(disk.teledisk, choose);
  const uint32_t flagged = logical_sector(30, 1, 7);
  for (const form& shape : forms) out->files.push_back({shape.name, shape.make(with_flag), flagged, flagged + 1});
}

void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  ASSERT_TRUE(convert(raw_path, "tele", files / "plain.td0"));
  const teledisk_flag_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) -> uint8_t {
    return logical_sector(cylinder, head, number) == second_last_sector ? teledisk_skipped : 0;
  };
  const std::vector<uint8_t> with_flag = teledisk_with_flags(read_host_bytes(files / "plain.td0"), choose);
  for (const form& shape : forms) out->files.push_back({"disk.td0", shape.make(with_flag), true, shape.name});
}

const reader_row td0_row{
    .key = "tele",
    .dsktrans_type = "tele",
    .extension = ".td0",
    .name = "TeleDisk",
    .forms = {{"normal", [](std::vector<uint8_t> image) { return image; }},
              {"advanced compression", [](std::vector<uint8_t> image) { return teledisk_advanced(image); }}},
    .refusals = refusals,
    .runs = runs,
    .drive = drive};

INSTANTIATE_TEST_SUITE_P(Td0, DsktransImages, ::testing::Values(td0_row), row_key);
INSTANTIATE_TEST_SUITE_P(Td0, OwnReader, ::testing::Values(td0_row), row_key);

// As a drive, one whose header's CRC is wrong is no image of quobrant's
// reader, and is refused as a TeleDisk image.
TEST(Td0Reader, AHeaderWhoseCrcFailsIsRefusedAsATeleDiskImage) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const fs::path raw_path = files / "disk.img";
  ASSERT_FALSE(two_file_floppy(files, raw_path).first.empty());
  ASSERT_TRUE(convert(raw_path, "tele", files / "plain.td0"));
  std::vector<uint8_t> damaged = read_host_bytes(files / "plain.td0");
  damaged[3] ^= 0xff;  // the reader id: the header's CRC no longer holds
  ASSERT_FALSE(begins_as_td0(damaged));
  write_host_bytes(files / "damaged.td0", damaged);
  host_reset();
  std::string error;
  EXPECT_FALSE(host_configure({"--drive", "A=" + (files / "damaged.td0")}, &error));
  EXPECT_NE(error.find("a TeleDisk image"), std::string::npos) << error;
  host_reset();
}

}  // namespace
