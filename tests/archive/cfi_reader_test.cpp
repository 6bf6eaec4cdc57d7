// CFI images read by quobrant's own reader, in its own process, found by
// the file's name: dsktrans's images give exactly the raw image's sectors;
// records whose blocks do not make a track and a tail cut off leave every
// other sector in place; refusals are in the same words as for libdsk's
// formats; and the reads, whether of one sector or of a run, give the same
// bytes.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(path, "cfi"); }

constexpr uint32_t track_sectors = 18, heads = 2;

// How a track's record is written: as a tool writes it, or damaged.
enum class cfi_track : uint8_t {
  packed,        // blocks as dsktrans writes them
  too_long,      // then repeats that make the track more than 64 KB
  short_record,  // a length of 2
  empty_block,   // then a block of no bytes
  past_record,   // then a block that says more bytes than the record holds
};
using cfi_choice = std::function<cfi_track(uint32_t logical_track)>;

void put16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Stored blocks, and a repeat for a run of more than five bytes.
std::vector<uint8_t> blocks_of(std::span<const uint8_t> track) {
  std::vector<uint8_t> out;
  size_t literal = 0, at = 0;
  const auto flush = [&] {
    if (literal == 0) return;
    put16(out, literal);
    out.insert(out.end(), track.begin() + static_cast<std::ptrdiff_t>(at - literal),
               track.begin() + static_cast<std::ptrdiff_t>(at));
    literal = 0;
  };
  while (at < track.size()) {
    size_t same = 1;
    while (at + same < track.size() && same < 0x7fff && track[at + same] == track[at]) ++same;
    if (same > 5) {
      flush();
      put16(out, same | 0x8000);
      out.push_back(track[at]);
      at += same;
    } else {
      ++at;
      ++literal;
    }
  }
  flush();
  return out;
}

std::vector<uint8_t> cfi_file(const std::vector<uint8_t>& raw, const cfi_choice& choose) {
  std::vector<uint8_t> file;
  const size_t track_bytes = size_t{track_sectors} * 512;
  for (uint32_t track = 0; track < raw.size() / track_bytes; ++track) {
    std::vector<uint8_t> blocks = blocks_of(std::span(raw).subspan(track * track_bytes, track_bytes));
    switch (choose(track)) {
      case cfi_track::packed:
        break;
      case cfi_track::too_long:
        for (int n = 0; n < 2; ++n) blocks.insert(blocks.end(), {0xff, 0xff, 0xaa});
        break;
      case cfi_track::short_record:
        blocks = {0x05, 0x80};
        break;
      case cfi_track::empty_block:
        blocks.insert(blocks.end(), {0, 0});
        break;
      case cfi_track::past_record:
        blocks.insert(blocks.end(), {0x10, 0, 1, 2});
        break;
    }
    put16(file, blocks.size());
    file.insert(file.end(), blocks.begin(), blocks.end());
  }
  return file;
}

std::vector<uint8_t> cfi_file(const std::vector<uint8_t>& raw) {
  return cfi_file(raw, [](uint32_t) { return cfi_track::packed; });
}

std::vector<size_t> sectors_of_tracks(std::initializer_list<uint32_t> tracks) {
  std::vector<size_t> sectors;
  for (uint32_t track : tracks)
    for (uint32_t n = 0; n < track_sectors; ++n) sectors.push_back(size_t{track} * track_sectors + n);
  return sectors;
}

// ---- Damage ----

// Each case damages some tracks' records; their sectors cannot be read,
// the scan goes on past them, and every other sector is the disk's.
TEST(CfiReader, DamagedTracksLeaveEveryOtherSectorInPlace) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  struct damage_case {
    const char* name;
    cfi_choice choose;
    std::vector<size_t> unreadable;
  };
  const auto on = [](uint32_t at, cfi_track how) -> cfi_choice {
    return [=](uint32_t track) { return track == at ? how : cfi_track::packed; };
  };
  const damage_case cases[] = {
      {"a track of more than 64 KB", on(5, cfi_track::too_long), sectors_of_tracks({5})},
      {"a record of 2 bytes", on(9, cfi_track::short_record), sectors_of_tracks({9})},
      {"a block of no bytes", on(13, cfi_track::empty_block), sectors_of_tracks({13})},
      {"a block past the record", on(20, cfi_track::past_record), sectors_of_tracks({20})},
      {"a track of each",
       [](uint32_t track) {
         if (track == 3) return cfi_track::too_long;
         if (track == 4) return cfi_track::short_record;
         if (track == 70) return cfi_track::empty_block;
         if (track == 159) return cfi_track::past_record;
         return cfi_track::packed;
       },
       sectors_of_tracks({3, 4, 70, 159})},
  };
  for (const damage_case& damage : cases) {
    SCOPED_TRACE(damage.name);
    write_host_bytes(files / "damaged.cfi", cfi_file(raw, damage.choose));
    const read_back image = read_sectors(files / "damaged.cfi");
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, damage.unreadable);
    expect_readable_sectors_of(image, raw);
  }
}

// Where each track record of a CFI file begins (its length word), in the
// file's order.
std::vector<size_t> cfi_record_offsets(const std::vector<uint8_t>& file) {
  std::vector<size_t> offsets;
  for (size_t at = 0; at + 2 <= file.size(); at += 2 + (file[at] | size_t{file[at + 1]} << 8)) offsets.push_back(at);
  return offsets;
}

// dsktrans's image damaged where a track's blocks or a record's length
// lie. A track whose blocks make more than a track (its first 9,216 bytes
// were taken for it) cannot be read, and the records after it keep their
// places while the lengths account for the whole file; a length that takes
// in the next record leaves every later record a place away from its
// track, so none of them can be read.
TEST(CfiReader, TracksThatLieAreNotRead) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const auto [raw, image] = disk_and_dsktrans_image(files, "cfi", files / "disk.cfi");
  ASSERT_FALSE(raw.empty());
  const std::vector<size_t> records = cfi_record_offsets(image);
  const uint32_t tracks = static_cast<uint32_t>(raw.size() / (size_t{track_sectors} * 512));
  ASSERT_EQ(records.size(), tracks);
  const auto length_of = [&](uint32_t track) { return image[records[track]] | size_t{image[records[track] + 1]} << 8; };

  // Track 1 holds the root directory's empty entries, a run, and then
  // DATA.BIN's first bytes: its first repeat made 1024 bytes longer.
  std::vector<uint8_t> longer = image;
  size_t block = records[1] + 2;
  while (block < records[2] && (longer[block + 1] & 0x80) == 0) block += 2 + (longer[block] | size_t{longer[block + 1]} << 8);
  ASSERT_LT(block, records[2]);
  longer[block + 1] = static_cast<uint8_t>(longer[block + 1] + 4);

  // Track 11's length takes in track 12's record.
  std::vector<uint8_t> merged = image;
  const size_t both = length_of(11) + 2 + length_of(12);
  ASSERT_LT(both, 0x10000u);
  merged[records[11]] = static_cast<uint8_t>(both), merged[records[11] + 1] = static_cast<uint8_t>(both >> 8);
  std::vector<size_t> from_11;
  for (size_t sector = 11 * track_sectors; sector < raw.size() / 512; ++sector) from_11.push_back(sector);

  struct lie_case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<size_t> unreadable;
  };
  const lie_case cases[] = {
      {"a track of 10,240 bytes", longer, sectors_of_tracks({1})},
      {"a length that takes in the next record", merged, from_11},
  };
  for (const lie_case& lie : cases) {
    SCOPED_TRACE(lie.name);
    write_host_bytes(files / "lying.cfi", lie.file);
    const read_back read = read_sectors(files / "lying.cfi");
    ASSERT_EQ(read.error, dos_ok) << read.why;
    EXPECT_EQ(read.unreadable, lie.unreadable);
    expect_readable_sectors_of(read, raw);
  }
}

// The tail cut off in the middle of a sector: every sector from the cut on
// is flagged, none before it.
TEST(CfiReader, ACutFileKeepsWhatCameBefore) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  auto [raw, cut] = disk_and_dsktrans_image(files, "cfi", files / "whole.cfi");
  ASSERT_FALSE(raw.empty());
  // Sector 500 lies in DATA.BIN, in a stored block: its bytes stand whole.
  const auto sector_500 = std::search(cut.begin(), cut.end(), raw.begin() + 500 * 512, raw.begin() + 501 * 512);
  ASSERT_NE(sector_500, cut.end());
  cut.resize(static_cast<size_t>(sector_500 - cut.begin()) + 256);
  write_host_bytes(files / "cut.cfi", cut);
  const read_back image = read_sectors(files / "cut.cfi");
  ASSERT_EQ(image.error, dos_ok) << image.why;
  ASSERT_FALSE(image.unreadable.empty());
  EXPECT_EQ(image.unreadable.front(), 500u);
  EXPECT_EQ(image.unreadable.size(), raw.size() / 512 - 500);
  expect_readable_sectors_of(image, raw);
}

// ---- The row of the tests every reader passes ----

void refusals(const scratch_dir& files, std::vector<refused_file>* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  std::vector<uint8_t> large = raw, other_size = raw;
  large[24] = 40, large[25] = 0;              // sectors per track
  large[19] = 6720 & 0xff, large[20] = 6720 >> 8;  // 84 cylinders of 2 tracks
  other_size[11] = 0x00, other_size[12] = 0x04;     // 1024-byte sectors
  *out = {
      {"a boot sector larger than a floppy", cfi_file(large),
       "a CFI image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"a boot sector of 1024-byte sectors", cfi_file(other_size),
       "a CFI image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"an empty file", {}, "a CFI image whose disk layout cannot be found"},
      {"a first track that cannot be read", cfi_file(raw, [](uint32_t track) {
         return track == 0 ? cfi_track::short_record : cfi_track::packed;
       }),
       "a CFI image whose disk layout cannot be found"},
  };
}

void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  out->raw = disk_with_a_file(files);
  ASSERT_FALSE(out->raw.empty());
  const uint32_t flagged = 61 * track_sectors;
  out->files.push_back({"a record past its track", cfi_file(out->raw, [](uint32_t track) {
                          return track == 61 ? cfi_track::past_record : cfi_track::packed;
                        }),
                        flagged, flagged + track_sectors});
}

// A file named .cfi (in any case) is read as CFI: dsktrans's image reads
// whole; SECOND ends in sector 111, on logical track 6, which is damaged.
void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  ASSERT_TRUE(convert(raw_path, "cfi", files / "disk.cfi"));
  out->files.push_back({"disk.cfi", read_host_bytes(files / "disk.cfi"), false});
  out->files.push_back({"damaged.CFI", cfi_file(read_host_bytes(raw_path), [](uint32_t track) {
                          return track == 6 ? cfi_track::empty_block : cfi_track::packed;
                        })});
}

const reader_row cfi_row{.key = "cfi",
                         .dsktrans_type = "cfi",
                         .extension = ".cfi",
                         .name = "CFI",
                         .refusals = refusals,
                         .runs = runs,
                         .drive = drive};

INSTANTIATE_TEST_SUITE_P(Cfi, DsktransImages, ::testing::Values(cfi_row), row_key);
INSTANTIATE_TEST_SUITE_P(Cfi, OwnReader, ::testing::Values(cfi_row), row_key);

}  // namespace
