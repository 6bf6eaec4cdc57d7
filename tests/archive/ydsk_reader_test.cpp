// YDSK images read by quobrant's own reader, in its own process:
// dsktrans's images give exactly the raw image's sectors; a file cut short
// loses the sectors from the cut on and nothing else; without a boot
// sector the header gives the layout, as libdsk takes it; refusals are in
// the same words as for libdsk's formats; and the reads, whether of one
// sector or of a run, give the same bytes. The format records no damage,
// so the tests change dsktrans's images byte by byte.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

constexpr size_t header_bytes = 128;

// The file's bytes from the raw image: dsktrans's own header, the raw
// image's sectors after it.
class YdskImage : public ::testing::Test {
 public:
  bool make() {
    auto [raw, image] = disk_and_dsktrans_image(files_, "ydsk", files_ / "disk.ydsk");
    raw_ = std::move(raw);
    image_ = std::move(image);
    return !raw_.empty();
  }
  read_back read(const std::vector<uint8_t>& bytes) {
    write_host_bytes(files_ / "changed.ydsk", bytes);
    return read_sectors(files_ / "changed.ydsk", "ydsk");
  }

  scratch_dir files_;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> image_;
};

// ---- Damage and the header's layout ----

// Cut in the middle of sector 500, inside DATA.BIN: every sector from it on
// is flagged (libdsk would give E5h bytes for what is missing), and none
// before it moves.
TEST_F(YdskImage, ACutFlagsTheSectorsFromItOn) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  ASSERT_TRUE(make());
  for (const size_t into : {size_t{1}, size_t{256}, size_t{511}}) {
    SCOPED_TRACE(into);
    std::vector<uint8_t> cut = image_;
    cut.resize(header_bytes + 500 * 512 + into);
    const read_back image = read(cut);
    ASSERT_EQ(image.error, dos_ok) << image.why;
    ASSERT_FALSE(image.unreadable.empty());
    EXPECT_EQ(image.unreadable.front(), 500u);
    EXPECT_EQ(image.unreadable.size(), raw_.size() / 512 - 500);
    expect_readable_sectors_of(image, raw_);
  }
}

// Without a boot sector, the header gives the layout as libdsk reads it:
// one head of the header's sectors per track, the tracks that the CP/M
// parameters give or, without them, that the file holds, rounded up. The
// sectors stay in the file's order whatever the track.
TEST_F(YdskImage, WithoutABootSectorTheHeaderGivesTheLayout) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  ASSERT_TRUE(make());
  struct header_case {
    const char* name;
    uint16_t records;      // per track, at 20h
    size_t sectors_held;   // of the file, a few bytes of the last more
    uint8_t block_shift;   // at 22h; 0: no CP/M parameters
    uint16_t blocks, reserved;  // the highest block at 25h, the reserved tracks at 2Dh
    size_t expected;       // sectors in the layout
  };
  const header_case cases[] = {
      {"the whole file, in tracks of 18", 72, 2880, 0, 0, 0, 2880},
      {"a part track rounded up", 72, 2000, 0, 0, 0, 2016},
      {"tracks of 9", 36, 2000, 0, 0, 0, 2007},
      {"blocks of 2 KB and a reserved track", 72, 2880, 4, 99, 1, 18 * 24},
      {"blocks but no block shift: the file's size", 72, 2880, 0, 99, 1, 2880},
  };
  for (const header_case& header : cases) {
    SCOPED_TRACE(header.name);
    std::vector<uint8_t> bytes = image_;
    bytes.resize(header_bytes + header.sectors_held * 512 - (header.sectors_held < 2880 ? 500 : 0));
    std::fill_n(bytes.begin() + header_bytes, 512, 0);  // no boot sector
    bytes[0x20] = static_cast<uint8_t>(header.records);
    bytes[0x21] = static_cast<uint8_t>(header.records >> 8);
    bytes[0x22] = header.block_shift;
    bytes[0x25] = static_cast<uint8_t>(header.blocks);
    bytes[0x26] = static_cast<uint8_t>(header.blocks >> 8);
    bytes[0x2d] = static_cast<uint8_t>(header.reserved);
    bytes[0x2e] = static_cast<uint8_t>(header.reserved >> 8);
    const read_back image = read(bytes);
    ASSERT_EQ(image.error, dos_ok) << image.why;
    ASSERT_EQ(image.sectors.size(), header.expected * 512);
    std::vector<uint8_t> disk(bytes.begin() + header_bytes, bytes.end());
    disk.resize(header.expected * 512);
    // Only what the file holds whole is read; the sector cut short and
    // any past the end are flagged.
    const size_t whole = (bytes.size() - header_bytes) / 512;
    std::vector<size_t> expected;
    for (size_t sector = whole; sector < header.expected; ++sector) expected.push_back(sector);
    EXPECT_EQ(image.unreadable, expected);
    expect_readable_sectors_of(image, disk);
  }
}

// ---- Refusals ----

// The signature chooses the reader, on a header of 128 bytes as libdsk
// reads it; a file whose signature is damaged, or shorter than a header,
// is not taken for YDSK, and goes on to libdsk's path.
TEST(YdskReader, SignatureChoosesTheFormat) {
  const auto format_of = [](std::string head, size_t size) {
    head.resize(size, '\0');
    const floppy_format* format =
        own_floppy_format(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    return format == nullptr ? std::string("none") : std::string(format->key);
  };
  EXPECT_EQ(format_of("<CPM_Disk>", 128), "ydsk");
  EXPECT_EQ(format_of("<CPM_Disk>", 133), "ydsk");
  EXPECT_EQ(format_of("<CPM_Disk>", 127), "none");
  EXPECT_EQ(format_of("<CPM_Disx>", 128), "none");
  EXPECT_EQ(format_of("<cpm_disk>", 128), "none");
}

// The header's sector-size byte and its records per track damaged in
// dsktrans's image: the boot sector names 512-byte sectors, and the disk
// reads whole (it was refused for the header's size).
TEST_F(YdskImage, ADamagedHeaderDoesNotOutweighTheBootSector) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  ASSERT_TRUE(make());
  struct header_case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const header_case cases[] = {
      {"a size of 1024 bytes", 0x2f, 3},
      {"a size of 256 bytes", 0x2f, 1},
      {"a size past any sector's", 0x2f, 0xff},
      {"no sector per track", 0x20, 0},
  };
  for (const header_case& damage : cases) {
    SCOPED_TRACE(damage.name);
    std::vector<uint8_t> damaged = image_;
    damaged[damage.at] = damage.value;
    if (damage.at == 0x20) damaged[0x21] = 0;
    const read_back image = read(damaged);
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_TRUE(image.sectors == raw_);
    EXPECT_EQ(image.unreadable, std::vector<size_t>{});
  }
}

// ---- The row of the tests every reader passes ----

// dsktrans's images of other sector sizes; a header alone, a header of no
// sector per track; one cut short is no longer a YDSK file at all; and
// larger than a floppy: no boot sector, and the file holds 86 cylinders
// of two 36-sector tracks.
void refusals(const scratch_dir& files, std::vector<refused_file>* out) {
  SKIP_WITHOUT(dsktrans);
  other_sector_sizes(files, "ydsk", "a YDSK image", out);
  std::vector<uint8_t> header(header_bytes, 0);
  std::copy_n("<CPM_Disk>", 10, header.begin());
  header[0x20] = 72;
  header[0x2f] = 2;
  std::vector<uint8_t> no_sectors = header;
  no_sectors[0x20] = 3;
  no_sectors.resize(header_bytes + 1440 * 1024, 0xf6);
  std::vector<uint8_t> short_header = header;
  short_header.resize(100);
  std::vector<uint8_t> large = header;
  large[0x20] = 144;
  large.resize(header_bytes + 86 * 2 * 36 * 512, 0);
  out->push_back({"a header alone", header, "a YDSK image whose disk layout cannot be found"});
  out->push_back({"no sector per track", no_sectors, "a YDSK image whose disk layout cannot be found"});
  out->push_back({"a header cut short", short_header, "no longer a YDSK image"});
  out->push_back({"larger than a floppy", large,
                  "a YDSK image of 3096 KB: quobrant reads archive images of floppy disks, up to 3072 KB"});
}

// The file is cut inside sector 2800.
void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  auto [raw, image] = disk_and_dsktrans_image(files, "ydsk", files / "disk.ydsk");
  ASSERT_FALSE(raw.empty());
  out->raw = std::move(raw);
  image.resize(header_bytes + 2800 * 512 + 300);
  out->files.push_back({"cut inside sector 2800", image, 2800, 2880});
}

// SECOND lies after FIRST: the file ends inside its last sector.
void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  ASSERT_TRUE(convert(raw_path, "ydsk", files / "disk.ydsk"));
  std::vector<uint8_t> image = read_host_bytes(files / "disk.ydsk");
  image.resize(header_bytes + second_last_sector * 512 + 200);
  out->files.push_back({"disk.ydsk", image});
}

const reader_row ydsk_row{.key = "ydsk",
                          .dsktrans_type = "ydsk",
                          .extension = ".ydsk",
                          .name = "YDSK",
                          .refusals = refusals,
                          .runs = runs,
                          .drive = drive};

INSTANTIATE_TEST_SUITE_P(Ydsk, DsktransImages, ::testing::Values(ydsk_row), row_key);
INSTANTIATE_TEST_SUITE_P(Ydsk, OwnReader, ::testing::Values(ydsk_row), row_key);

}  // namespace
