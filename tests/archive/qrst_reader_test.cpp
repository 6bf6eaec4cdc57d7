// QRST images read by quobrant's own reader, in its own process:
// dsktrans's images give exactly the raw image's sectors; a missing track,
// a track read twice, packed bytes that do not make a track, an unknown
// record and a tail cut off leave every other sector in place; refusals
// are in the same words as for libdsk's formats; and the reads, whether
// of one sector or of a run, give the same bytes.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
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

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(path, "qrst"); }

// The layouts of the header's capacity byte that the tests use.
struct qrst_layout {
  uint8_t capacity;
  uint32_t cylinders, heads, sectors;
};
constexpr qrst_layout high_density{4, 80, 2, 18};

// How a track is written: as a tool writes it, or damaged.
enum class qrst_track : uint8_t {
  stored,        // kind 0
  packed,        // kind 2 (kind 1 when every byte is the same)
  overflowing,   // packed, then a repeat past the track's end
  short_packed,  // packed bytes that make 100 bytes less than a track
  mid_pair,      // packed, then a pair's count and nothing after it
  missing,       // no record
  unknown_kind,  // kind 3, and the track's bytes
};
using qrst_choice = std::function<qrst_track(uint32_t cylinder, uint32_t head)>;

// Literal runs and repeats, as the format packs a track: a repeat of three
// bytes or more ends a literal run.
std::vector<uint8_t> packed_bytes(std::span<const uint8_t> track) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < track.size()) {
    size_t end = at;
    while (end - at < 255 && end < track.size() &&
           !(end + 2 < track.size() && track[end] == track[end + 1] && track[end] == track[end + 2]))
      ++end;
    out.push_back(static_cast<uint8_t>(end - at));
    out.insert(out.end(), track.begin() + static_cast<std::ptrdiff_t>(at), track.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
    if (at == track.size()) break;
    size_t repeat = at;
    while (repeat - at < 255 && repeat < track.size() && track[repeat] == track[at]) ++repeat;
    out.push_back(static_cast<uint8_t>(repeat - at));
    out.push_back(track[at]);
    at = repeat;
  }
  return out;
}

void put_packed(std::vector<uint8_t>& file, const std::vector<uint8_t>& packed) {
  file.push_back(2);
  file.push_back(static_cast<uint8_t>(packed.size()));
  file.push_back(static_cast<uint8_t>(packed.size() >> 8));
  file.insert(file.end(), packed.begin(), packed.end());
}

// A QRST file of the raw disk, byte by byte, each track as choose says.
std::vector<uint8_t> qrst_file(const std::vector<uint8_t>& raw, const qrst_layout& layout, const qrst_choice& choose) {
  std::vector<uint8_t> file(796, 0);
  std::copy_n("QRST", 4, file.begin());
  file[6] = 0x80, file[7] = 0x3f;
  file[12] = layout.capacity;
  file[13] = 1, file[14] = 1;
  const size_t track_bytes = size_t{layout.sectors} * 512;
  for (uint32_t cylinder = 0; cylinder < layout.cylinders; ++cylinder)
    for (uint32_t head = 0; head < layout.heads; ++head) {
      const qrst_track how = choose(cylinder, head);
      if (how == qrst_track::missing) continue;
      const std::span<const uint8_t> track =
          std::span(raw).subspan((size_t{cylinder} * layout.heads + head) * track_bytes, track_bytes);
      file.insert(file.end(), {static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head)});
      std::vector<uint8_t> packed = packed_bytes(track);
      switch (how) {
        case qrst_track::stored:
        case qrst_track::unknown_kind:
          file.push_back(how == qrst_track::stored ? 0 : 3);
          file.insert(file.end(), track.begin(), track.end());
          break;
        case qrst_track::packed:
          if (std::all_of(track.begin(), track.end(), [&](uint8_t byte) { return byte == track[0]; })) {
            file.insert(file.end(), {1, track[0]});
          } else {
            put_packed(file, packed);
          }
          break;
        case qrst_track::overflowing:
          packed.insert(packed.end(), {0, 10, 0xaa});
          put_packed(file, packed);
          break;
        case qrst_track::short_packed:
          put_packed(file, packed_bytes(track.first(track.size() - 100)));
          break;
        case qrst_track::mid_pair:
          packed.push_back(5);
          put_packed(file, packed);
          break;
        case qrst_track::missing:
          break;
      }
    }
  return file;
}

std::vector<uint8_t> qrst_file(const std::vector<uint8_t>& raw, const qrst_layout& layout) {
  return qrst_file(raw, layout, [](uint32_t, uint32_t) { return qrst_track::packed; });
}

std::vector<size_t> track_sectors(uint32_t cylinder, uint32_t head) {
  std::vector<size_t> sectors;
  for (uint32_t n = 0; n < high_density.sectors; ++n)
    sectors.push_back((cylinder * high_density.heads + head) * high_density.sectors + n);
  return sectors;
}

// The sectors of those tracks, (cylinder, head) each, in the order given.
std::vector<size_t> sectors_of(std::initializer_list<std::pair<uint32_t, uint32_t>> tracks) {
  std::vector<size_t> sectors;
  for (const auto& [cylinder, head] : tracks)
    for (size_t sector : track_sectors(cylinder, head)) sectors.push_back(sector);
  return sectors;
}

// ---- Holes and damage ----

// Each case damages some tracks of a file written here byte by byte; their
// sectors cannot be read, and every other one is the disk's. Tracks 2 to
// 50 lie in DATA.BIN, whose bytes do not repeat.
TEST(QrstReader, DamagedTracksLeaveEveryOtherSectorInPlace) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  struct damage_case {
    const char* name;
    qrst_choice choose;
    std::vector<size_t> unreadable;
  };
  const auto on = [](uint32_t at_cylinder, uint32_t at_head, qrst_track how) -> qrst_choice {
    return [=](uint32_t cylinder, uint32_t head) {
      return cylinder == at_cylinder && head == at_head ? how : qrst_track::packed;
    };
  };
  std::vector<size_t> after_unknown;
  for (size_t sector = track_sectors(20, 1).front(); sector < raw.size() / 512; ++sector)
    after_unknown.push_back(sector);
  const damage_case cases[] = {
      {"every track stored", [](uint32_t, uint32_t) { return qrst_track::stored; }, {}},
      {"a missing track", on(12, 1, qrst_track::missing), sectors_of({{12, 1}})},
      {"a run past the track's end", on(5, 0, qrst_track::overflowing), sectors_of({{5, 0}})},
      {"packed bytes that make less than a track", on(6, 1, qrst_track::short_packed), sectors_of({{6, 1}})},
      {"a record that ends inside a pair", on(7, 0, qrst_track::mid_pair), sectors_of({{7, 0}})},
      {"a track of each damage",
       [](uint32_t cylinder, uint32_t head) {
         if (head == 1 && cylinder == 3) return qrst_track::overflowing;
         if (head == 0 && cylinder == 4) return qrst_track::short_packed;
         if (head == 1 && cylinder == 40) return qrst_track::mid_pair;
         return cylinder % 2 == 0 ? qrst_track::stored : qrst_track::packed;
       },
       sectors_of({{3, 1}, {4, 0}, {40, 1}})},
      {"an unknown kind ends what can be placed", on(20, 1, qrst_track::unknown_kind), after_unknown},
      {"no boot sector's track: the capacity gives the layout", on(0, 0, qrst_track::missing), sectors_of({{0, 0}})},
  };
  for (const damage_case& damage : cases) {
    SCOPED_TRACE(damage.name);
    write_host_bytes(files / "damaged.qrs", qrst_file(raw, high_density, damage.choose));
    const read_back image = read_sectors(files / "damaged.qrs");
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, damage.unreadable);
    expect_readable_sectors_of(image, raw);
  }
}

// A track read twice: the first record of a cylinder and head counts.
TEST(QrstReader, TheFirstRecordOfATrackCounts) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  std::vector<uint8_t> file = qrst_file(raw, high_density);
  file.insert(file.end(), {9, 1, 1, 0xe5});  // cylinder 9, head 1 again, all E5h
  write_host_bytes(files / "twice.qrs", file);
  const read_back image = read_sectors(files / "twice.qrs");
  ASSERT_EQ(image.error, dos_ok) << image.why;
  EXPECT_EQ(image.unreadable, std::vector<size_t>{});
  EXPECT_TRUE(image.sectors == raw);
}

// Where each track record of a QRST file begins, in the file's order.
std::vector<size_t> qrst_record_offsets(const std::vector<uint8_t>& file, size_t track_bytes) {
  std::vector<size_t> offsets;
  for (size_t at = 796; at + 3 <= file.size();) {
    offsets.push_back(at);
    switch (file[at + 2]) {
      case 0: at += 3 + track_bytes; break;
      case 1: at += 4; break;
      case 2: at += 5 + (file[at + 3] | size_t{file[at + 4]} << 8); break;
      default: return offsets;
    }
  }
  return offsets;
}

// A record's label damaged in dsktrans's image, one byte: a record whose
// place in the file's order contradicts its label stands for no track, and
// two side by side that claim one track cannot be told apart; every other
// track is the disk's. Read as the first record to claim a track, the
// record of (11, 1) relabelled as cylinder 75 gave track (75, 1) its
// bytes.
TEST(QrstReader, ARecordOutOfOrderStandsForNoTrack) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const auto [raw, image] = disk_and_dsktrans_image(files, "qrst", files / "disk.qrs");
  ASSERT_FALSE(raw.empty());
  const std::vector<size_t> records = qrst_record_offsets(image, size_t{high_density.sectors} * 512);
  ASSERT_EQ(records.size(), size_t{high_density.cylinders} * high_density.heads);
  const auto record_of = [&](uint32_t cylinder, uint32_t head) { return records[cylinder * 2 + head]; };
  struct label_case {
    const char* name;
    size_t at;  // the byte changed
    uint8_t value;
    std::vector<size_t> unreadable;
  };
  const label_case cases[] = {
      {"(11, 1) relabelled as cylinder 75", record_of(11, 1), 75, sectors_of({{11, 1}})},
      {"(12, 0) relabelled as cylinder 5", record_of(12, 0), 5, sectors_of({{12, 0}})},
      {"(11, 1) relabelled as head 2", record_of(11, 1) + 1, 2, sectors_of({{11, 1}})},
      {"(11, 1) relabelled as cylinder 12, before (12, 0)", record_of(11, 1), 12, sectors_of({{11, 1}})},
      {"(12, 0) relabelled as head 1, beside (12, 1): neither can be told", record_of(12, 0) + 1, 1,
       sectors_of({{12, 0}, {12, 1}})},
      {"the last record relabelled as cylinder 3", record_of(79, 1), 3, sectors_of({{79, 1}})},
  };
  for (const label_case& damage : cases) {
    SCOPED_TRACE(damage.name);
    std::vector<uint8_t> damaged = image;
    damaged[damage.at] = damage.value;
    write_host_bytes(files / "relabelled.qrs", damaged);
    const read_back read = read_sectors(files / "relabelled.qrs");
    ASSERT_EQ(read.error, dos_ok) << read.why;
    EXPECT_EQ(read.unreadable, damage.unreadable);
    expect_readable_sectors_of(read, raw);
  }
}

// The tail cut off in the middle of a sector, of a stored track and of a
// packed one: every sector from the cut on is flagged, none before it.
TEST(QrstReader, ACutFileKeepsWhatCameBefore) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  // Stored: sector 500's bytes lie whole in the file, and nowhere else.
  std::vector<uint8_t> stored = qrst_file(raw, high_density, [](uint32_t, uint32_t) { return qrst_track::stored; });
  const auto sector_500 = std::search(stored.begin(), stored.end(), raw.begin() + 500 * 512, raw.begin() + 501 * 512);
  ASSERT_NE(sector_500, stored.end());
  stored.resize(static_cast<size_t>(sector_500 - stored.begin()) + 256);
  write_host_bytes(files / "cut.qrs", stored);
  const read_back cut = read_sectors(files / "cut.qrs");
  ASSERT_EQ(cut.error, dos_ok) << cut.why;
  ASSERT_FALSE(cut.unreadable.empty());
  EXPECT_EQ(cut.unreadable.front(), 500u);
  EXPECT_EQ(cut.unreadable.size(), raw.size() / 512 - 500);
  expect_readable_sectors_of(cut, raw);

  // dsktrans's image cut in two: what is flagged is a tail, and the rest
  // is the disk's.
  ASSERT_TRUE(convert(files / "disk.img", "qrst", files / "whole.qrs"));
  std::vector<uint8_t> half = read_host_bytes(files / "whole.qrs");
  half.resize(half.size() / 2);
  write_host_bytes(files / "half.qrs", half);
  const read_back halved = read_sectors(files / "half.qrs");
  ASSERT_EQ(halved.error, dos_ok) << halved.why;
  ASSERT_FALSE(halved.unreadable.empty());
  EXPECT_EQ(halved.unreadable.size(), raw.size() / 512 - halved.unreadable.front());
  expect_readable_sectors_of(halved, raw);
}

// ---- The row of the tests every reader passes ----

void refusals(const scratch_dir& files, std::vector<refused_file>* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  std::vector<uint8_t> large_boot = raw;
  large_boot[24] = 40, large_boot[25] = 0;                 // sectors per track
  large_boot[19] = 6720 & 0xff, large_boot[20] = 6720 >> 8;  // total: 84 cylinders of 2 tracks
  std::vector<uint8_t> no_capacity = qrst_file(raw, high_density);
  no_capacity[12] = 0;
  std::vector<uint8_t> eight = qrst_file(raw, high_density);
  eight[12] = 8;
  *out = {
      {"a boot sector larger than a floppy", qrst_file(large_boot, high_density),
       "a QRST image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"capacity 0", no_capacity, "a QRST image whose disk layout cannot be found"},
      {"capacity 8", eight, "a QRST image whose disk layout cannot be found"},
      {"a header cut short", std::vector<uint8_t>(no_capacity.begin(), no_capacity.begin() + 100),
       "a QRST image whose disk layout cannot be found"},
  };
}

void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  out->raw = disk_with_a_file(files);
  ASSERT_FALSE(out->raw.empty());
  const uint32_t flagged = static_cast<uint32_t>(track_sectors(30, 1).front());
  out->files.push_back({"a run past a track's end", qrst_file(out->raw, high_density, [](uint32_t cylinder, uint32_t head) {
                          if (cylinder == 30 && head == 1) return qrst_track::overflowing;
                          return cylinder % 3 == 0 ? qrst_track::stored : qrst_track::packed;
                        }),
                        flagged, flagged + 18});
}

// dsktrans's image is found by its signature, and reads whole; FIRST lies
// in sectors 33 to 72, SECOND in 73 to 111: its last track, logical track
// 6 (cylinder 3, head 0), is damaged.
void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  ASSERT_TRUE(convert(raw_path, "qrst", files / "disk.qrs"));
  out->files.push_back({"disk.qrs", read_host_bytes(files / "disk.qrs"), false});
  out->files.push_back({"damaged.qrs", qrst_file(read_host_bytes(raw_path), high_density, [](uint32_t cylinder, uint32_t head) {
                          return cylinder == 3 && head == 0 ? qrst_track::short_packed : qrst_track::packed;
                        })});
}

// QRST holds disks of up to 1.44 MB.
const reader_row qrst_row{.key = "qrst",
                          .dsktrans_type = "qrst",
                          .extension = ".qrs",
                          .name = "QRST",
                          .largest_kilobytes = 1440,
                          .refusals = refusals,
                          .runs = runs,
                          .drive = drive};

INSTANTIATE_TEST_SUITE_P(Qrst, DsktransImages, ::testing::Values(qrst_row), row_key);
INSTANTIATE_TEST_SUITE_P(Qrst, OwnReader, ::testing::Values(qrst_row), row_key);

}  // namespace
