// SAP images read by quobrant's own reader, in its own process: dsktrans's
// images give exactly the raw image's sectors, but for those past the
// 16th of a track, which the format does not keep; a sector whose CRC does
// not hold, or of another size, or whose ID names another cylinder, cannot
// be read; a file cut short loses the sectors from the cut on and nothing
// else; refusals are in the same words as for libdsk's formats; and the
// reads, whether of one sector or of a run, give the same bytes. No tool
// writes damage: the tests rewrite dsktrans's images byte by byte.
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/sap.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

constexpr size_t header_bytes = 66;
constexpr uint32_t record_sectors = 16;

// ---- The files, taken apart and put together again ----

// A sector record as the file holds it: the four bytes before the data,
// the data as it was (not XORed), and the stored CRC.
struct sap_record {
  uint8_t size_byte = 3, protection = 0, cylinder = 0, number = 0;
  std::vector<uint8_t> data;
  uint16_t crc = 0;
  uint64_t offset = 0;  // in the file it was parsed from
};
struct sap_file {
  std::vector<uint8_t> header;
  std::vector<sap_record> records;  // 16 to a track, side 0's tracks first
  uint32_t tracks_per_side() const { return (header[0] & 2) != 0 ? 40 : 80; }
  sap_record& at(uint32_t cylinder, uint32_t head, uint32_t index) {
    return records[(head * tracks_per_side() + cylinder) * record_sectors + index];
  }
};

uint16_t sap_crc(const sap_record& record) {
  uint16_t crc = 0xffff;
  const auto step = [&crc](uint8_t byte) {
    // The format's own two steps of four bits.
    static constexpr uint16_t table[16] = {0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285, 0x6306, 0x7387,
                                           0x8408, 0x9489, 0xa50a, 0xb58b, 0xc60c, 0xd68d, 0xe70e, 0xf78f};
    crc = static_cast<uint16_t>(((crc >> 4) & 0xfff) ^ table[(crc ^ byte) & 0xf]);
    crc = static_cast<uint16_t>(((crc >> 4) & 0xfff) ^ table[(crc ^ (byte >> 4)) & 0xf]);
  };
  for (const uint8_t byte : {record.size_byte, record.protection, record.cylinder, record.number}) step(byte);
  for (const uint8_t byte : record.data) step(byte);
  return crc;
}

size_t size_of_byte(uint8_t byte) {
  const size_t sizes[] = {256, 128, 1024, 512};
  return sizes[byte & 3];
}

sap_file parse(const std::vector<uint8_t>& bytes) {
  sap_file file;
  file.header.assign(bytes.begin(), bytes.begin() + header_bytes);
  for (size_t at = header_bytes; at + 4 <= bytes.size();) {
    sap_record record;
    record.offset = at;
    record.size_byte = bytes[at];
    record.protection = bytes[at + 1];
    record.cylinder = bytes[at + 2];
    record.number = bytes[at + 3];
    const size_t size = size_of_byte(record.size_byte);
    for (size_t n = 0; n < size; ++n) record.data.push_back(bytes[at + 4 + n] ^ 0xb3);
    record.crc = static_cast<uint16_t>(bytes[at + 4 + size] << 8 | bytes[at + 5 + size]);
    file.records.push_back(record);
    at += 6 + size;
  }
  return file;
}

std::vector<uint8_t> serialize(const sap_file& file) {
  std::vector<uint8_t> bytes = file.header;
  for (const sap_record& record : file.records) {
    bytes.insert(bytes.end(), {record.size_byte, record.protection, record.cylinder, record.number});
    for (const uint8_t byte : record.data) bytes.push_back(byte ^ 0xb3);
    bytes.push_back(static_cast<uint8_t>(record.crc >> 8));
    bytes.push_back(static_cast<uint8_t>(record.crc));
  }
  return bytes;
}

// The geometry of a DOS floppy as its boot sector gives it.
struct geometry {
  uint32_t heads, sectors;
  uint32_t logical(uint32_t cylinder, uint32_t head, uint32_t number) const {
    return (cylinder * heads + head) * sectors + number - 1;
  }
};
geometry geometry_of(const std::vector<uint8_t>& raw) {
  return {static_cast<uint32_t>(raw[26] | raw[27] << 8), static_cast<uint32_t>(raw[24] | raw[25] << 8)};
}

// The sectors that dsktrans's SAP image of a raw image lacks: those past
// the 16th of every track.
std::vector<size_t> past_the_16th(const std::vector<uint8_t>& raw) {
  const geometry disk = geometry_of(raw);
  std::vector<size_t> missing;
  for (size_t sector = 0; sector < raw.size() / 512; ++sector)
    if (sector % disk.sectors >= record_sectors) missing.push_back(sector);
  return missing;
}

// A floppy holding DATA.BIN, as the raw image and dsktrans's SAP file.
class SapImage : public ::testing::Test {
 public:
  bool make(const floppy& disk = floppies[0]) {
    if (!make_floppy(disk, files_ / "disk.img", 7)) return false;
    raw_ = read_host_bytes(files_ / "disk.img");
    if (!convert(files_ / "disk.img", "sap", files_ / "disk.sap")) return false;
    bytes_ = read_host_bytes(files_ / "disk.sap");
    image_ = parse(bytes_);
    return true;
  }
  read_back read(const std::vector<uint8_t>& bytes) {
    write_host_bytes(files_ / "changed.sap", bytes);
    return read_sectors(files_ / "changed.sap", "sap");
  }
  // The record of a sector of the raw image: dsktrans writes a track's
  // sectors in order.
  sap_record& record(uint32_t cylinder, uint32_t head, uint32_t number) {
    return image_.at(cylinder, head, number - 1);
  }
  uint32_t logical(uint32_t cylinder, uint32_t head, uint32_t number) const {
    return geometry_of(raw_).logical(cylinder, head, number);
  }

  scratch_dir files_;
  std::vector<uint8_t> raw_, bytes_;
  sap_file image_;
};

// ---- Images of an independent tool ----

// Both forms of the CRC (folded, where this processor does it, and by
// tables alone) against the format's own steps of four bits, over heads
// and data of every bit.
TEST(SapCrc, AgreesWithTheFormatsOwnSteps) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::vector<uint8_t> bytes = pattern(4 + 512, seed);
    sap_record record;
    record.size_byte = bytes[0], record.protection = bytes[1], record.cylinder = bytes[2], record.number = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end());
    const std::span<const uint8_t> head = std::span(bytes).first(4), data = std::span(bytes).subspan(4);
    EXPECT_EQ(sap_record_crc(head, data), sap_crc(record)) << "seed " << seed;
    EXPECT_EQ(sap_record_crc_by_tables(head, data), sap_crc(record)) << "seed " << seed;
  }
}

// ---- CRCs, records and damage ----

// Each case changes the good file one way: the CRC is what decides, over
// the data and the four bytes before it.
TEST_F(SapImage, CrcsAndRecordsGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  struct record_case {
    const char* name;
    void (*change)(sap_record& record);
    bool unreadable;
  };
  const record_case cases[] = {
      {"a CRC byte changed", [](sap_record& r) { r.crc ^= 0x0100; }, true},
      {"the other CRC byte changed", [](sap_record& r) { r.crc ^= 0x0001; }, true},
      {"a data byte changed", [](sap_record& r) { r.data[300] ^= 0x40; }, true},
      {"a data byte changed, the CRC made again",
       [](sap_record& r) {
         r.data[300] ^= 0x40;
         r.crc = sap_crc(r);
       },
       false},
      {"the protection byte changed", [](sap_record& r) { r.protection = 1; }, true},
      {"the protection byte changed, the CRC made again",
       [](sap_record& r) {
         r.protection = 1;
         r.crc = sap_crc(r);
       },
       false},
      {"256 bytes, the CRC made again",
       [](sap_record& r) {
         r.size_byte = 0;
         r.data.resize(256);
         r.crc = sap_crc(r);
       },
       true},
      {"an ID of another cylinder, the CRC made again",
       [](sap_record& r) {
         r.cylinder = static_cast<uint8_t>(r.cylinder + 1);
         r.crc = sap_crc(r);
       },
       true},
      {"the size byte's high bits set, the CRC made again",
       [](sap_record& r) {
         r.size_byte = 0xfb;
         r.crc = sap_crc(r);
       },
       false},
  };
  ASSERT_TRUE(make());
  const sap_file good = image_;
  // Inside DATA.BIN, on both sides.
  const std::tuple<uint32_t, uint32_t, uint32_t> places[] = {{4, 0, 7}, {40, 1, 16}};
  for (const record_case& changed : cases) {
    SCOPED_TRACE(changed.name);
    image_ = good;
    std::vector<uint8_t> disk = raw_;
    std::vector<size_t> expected = past_the_16th(raw_);
    for (const auto& [cylinder, head, number] : places) {
      sap_record& at = record(cylinder, head, number);
      changed.change(at);
      const size_t sector = logical(cylinder, head, number);
      if (changed.unreadable)
        expected.push_back(sector);
      else
        std::copy(at.data.begin(), at.data.end(), disk.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    }
    std::sort(expected.begin(), expected.end());
    const read_back image = read(serialize(image_));
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, expected);
    expect_readable_sectors_of(image, disk);
  }
}

// Records stored out of order on a track are found by their IDs; the
// first of two with the same ID is the one read.
TEST_F(SapImage, SectorsAreFoundByTheirIds) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  ASSERT_TRUE(make());
  const std::vector<uint8_t>& disk = raw_;
  const size_t track = (0 * 80 + 6) * record_sectors;  // cylinder 6, side 0
  std::reverse(image_.records.begin() + static_cast<std::ptrdiff_t>(track),
               image_.records.begin() + static_cast<std::ptrdiff_t>(track + record_sectors));
  // Cylinder 7: sector 2's record takes sector 1's ID, its CRC made
  // again, and goes before it: two records of one ID whose CRCs hold
  // cannot be told apart, and sector 2 is missing.
  sap_record& second = record(7, 0, 2);
  second.number = 1;
  second.crc = sap_crc(second);
  std::swap(record(7, 0, 1), record(7, 0, 2));
  // Cylinder 8: sector 2's record relabelled as sector 1 by damage, ahead
  // of it: its CRC fails, and sector 1 is the record whose CRC holds.
  record(8, 0, 2).number = 1;
  std::swap(record(8, 0, 1), record(8, 0, 2));
  std::vector<size_t> expected = past_the_16th(raw_);
  expected.push_back(logical(7, 0, 1));
  expected.push_back(logical(7, 0, 2));
  expected.push_back(logical(8, 0, 2));
  std::sort(expected.begin(), expected.end());
  const read_back image = read(serialize(image_));
  ASSERT_EQ(image.error, dos_ok) << image.why;
  EXPECT_EQ(image.unreadable, expected);
  expect_readable_sectors_of(image, disk);
}

// A file cut in the middle of a record ends the scan there: every sector
// whose record lies past the cut, on either side, is flagged, and none
// before it moves. Without a boot sector that can be read, the tracks
// give the layout: 16 sectors a track.
TEST_F(SapImage, ACutEndsTheScanAndTheTracksGiveALayout) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  ASSERT_TRUE(make());
  for (const size_t into : {size_t{2}, size_t{300}, size_t{517}}) {
    SCOPED_TRACE(into);
    // Sector 500: cylinder 13, side 1, sector 15.
    const sap_record& cut_in = record(13, 1, 15);
    std::vector<uint8_t> cut = bytes_;
    cut.resize(static_cast<size_t>(cut_in.offset) + into);
    std::vector<size_t> expected = past_the_16th(raw_);
    for (uint32_t cylinder = 0; cylinder < 80; ++cylinder)
      for (uint32_t number = 1; number <= record_sectors; ++number)
        if (record(cylinder, 1, number).offset >= cut_in.offset) expected.push_back(logical(cylinder, 1, number));
    std::sort(expected.begin(), expected.end());
    const read_back image = read(cut);
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, expected);
    expect_readable_sectors_of(image, raw_);
  }

  // The boot sector's CRC broken: 80 cylinders of two 16-sector tracks.
  record(0, 0, 1).crc ^= 1;
  const read_back image = read(serialize(image_));
  ASSERT_EQ(image.error, dos_ok) << image.why;
  ASSERT_EQ(image.sectors.size(), 80u * 2 * 16 * 512);
  EXPECT_EQ(image.unreadable, std::vector<size_t>{0});
  std::vector<uint8_t> sixteen(image.sectors.size());
  for (uint32_t track = 0; track < 160; ++track)
    std::copy_n(raw_.begin() + static_cast<std::ptrdiff_t>(track * 18 * 512), 16 * 512,
                sixteen.begin() + static_cast<std::ptrdiff_t>(track * 16 * 512));
  expect_readable_sectors_of(image, sixteen);
}

// ---- Refusals ----

// The signature chooses the reader, on a header of 66 bytes as libdsk
// reads it: the disk type's bits other than 80h, 02h and 01h clear, and the
// text after it whole. A file whose signature is damaged is not taken for
// SAP, and goes on to libdsk's path.
TEST(SapReader, SignatureChoosesTheFormat) {
  const std::string text = "SYSTEME D'ARCHIVAGE PUKALL S.A.P. (c) Alexandre PUKALL Avril 1998";
  const auto format_of = [](std::string head) {
    const floppy_format* format =
        own_floppy_format(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    return format == nullptr ? std::string("none") : std::string(format->key);
  };
  for (const char type : {'\x00', '\x01', '\x02', '\x03', '\x80', '\x81', '\x82', '\x83'})
    EXPECT_EQ(format_of(type + text + std::string(100, '\0')), "sap") << int{type};
  for (const char type : {'\x04', '\x40', '\x84', '\xff'})
    EXPECT_EQ(format_of(type + text + std::string(100, '\0')), "none") << int{type};
  EXPECT_EQ(format_of("\x81" + text), "sap");
  EXPECT_EQ(format_of("\x81" + text.substr(0, 64)), "none");
  std::string damaged = text;
  damaged[20] = 'p';
  EXPECT_EQ(format_of("\x81" + damaged), "none");
}

// Larger than a floppy: a boot sector that says 80 cylinders of two
// 40-sector tracks.
TEST_F(SapImage, LargerThanAFloppyIsRefused) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  ASSERT_TRUE(make());
  sap_record& boot = record(0, 0, 1);
  boot.data[19] = static_cast<uint8_t>(6400 & 0xff);
  boot.data[20] = static_cast<uint8_t>(6400 >> 8);
  boot.data[24] = 40;
  boot.crc = sap_crc(boot);
  const read_back image = read(serialize(image_));
  EXPECT_EQ(image.error, dos_general_failure);
  EXPECT_EQ(image.why, "a SAP image of 3200 KB: quobrant reads archive images of floppy disks, up to 3072 KB");
}

// ---- The row of the tests every reader passes ----

// dsktrans's images of other sector sizes; a header alone, and one whose
// first record is cut short.
void refusals(const scratch_dir& files, std::vector<refused_file>* out) {
  SKIP_WITHOUT(dsktrans);
  other_sector_sizes(files, "sap", "a SAP image", out);
  std::vector<uint8_t> header{0x81};
  const std::string_view text = "SYSTEME D'ARCHIVAGE PUKALL S.A.P. (c) Alexandre PUKALL Avril 1998";
  header.insert(header.end(), text.begin(), text.end());
  std::vector<uint8_t> cut = header;
  cut.insert(cut.end(), {3, 0, 0, 1});
  cut.resize(cut.size() + 300, 0xb3);
  out->push_back({"a header alone", header, "a SAP image whose disk layout cannot be found"});
  out->push_back({"a first record cut short", cut, "a SAP image whose disk layout cannot be found"});
}

// A 720 KB floppy, whose tracks the format keeps whole, with one CRC
// broken.
void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(mkfs_fat);
  SKIP_WITHOUT(dsktrans);
  ASSERT_TRUE(make_floppy(floppies[1], files / "disk.img", 7));
  out->raw = read_host_bytes(files / "disk.img");
  ASSERT_TRUE(convert(files / "disk.img", "sap", files / "disk.sap"));
  sap_file image = parse(read_host_bytes(files / "disk.sap"));
  image.at(30, 1, 7 - 1).crc ^= 0x8000;
  const uint32_t flagged = geometry_of(out->raw).logical(30, 1, 7);
  out->files.push_back({"a CRC broken", serialize(image), flagged, flagged + 1});
}

// On a 720 KB floppy: SECOND touches a sector whose CRC does not hold.
void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  const fs::path raw_path = files / "disk.img";
  out->disk = {pattern(20000, 1), pattern(20000, 2)};
  write_host_bytes(files / "FIRST", out->disk.first);
  write_host_bytes(files / "SECOND", out->disk.second);
  ASSERT_TRUE(succeeds(mformat, "-C -f 720 -i " + quoted(raw_path.string()) + " ::"));
  ASSERT_TRUE(succeeds(mcopy, "-i " + quoted(raw_path.string()) + " " + quoted(files / "FIRST") + " " +
                                  quoted(files / "SECOND") + " ::"));
  const std::vector<uint8_t> raw = read_host_bytes(raw_path);
  ASSERT_TRUE(convert(raw_path, "sap", files / "disk.sap"));
  sap_file image = parse(read_host_bytes(files / "disk.sap"));
  // SECOND's last sector, wherever mcopy put it.
  const auto second = std::search(raw.begin(), raw.end(), out->disk.second.begin(), out->disk.second.begin() + 512);
  ASSERT_NE(second, raw.end());
  const auto flagged = static_cast<uint32_t>((second - raw.begin()) / 512 + 20000 / 512);
  const geometry disk = geometry_of(raw);
  const uint32_t track = flagged / disk.sectors;
  image.at(track / disk.heads, track % disk.heads, flagged % disk.sectors).crc ^= 1;
  out->files.push_back({"disk.sap", serialize(image)});
}

// dsktrans's images hold no sector past the 16th of a track.
const reader_row sap_row{.key = "sap",
                         .dsktrans_type = "sap",
                         .extension = ".sap",
                         .name = "SAP",
                         .not_held = past_the_16th,
                         .refusals = refusals,
                         .runs = runs,
                         .drive = drive};

INSTANTIATE_TEST_SUITE_P(Sap, DsktransImages, ::testing::Values(sap_row), row_key);
INSTANTIATE_TEST_SUITE_P(Sap, OwnReader, ::testing::Values(sap_row), row_key);

}  // namespace
