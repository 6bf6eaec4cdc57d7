// The flux decoder's pieces one by one (the CRC, the sync marks, the
// data separator), then SCP files made here of a small disk: every sector
// from its first good revolution, none from a revolution whose CRC fails
// or from an ID that names another track, and the refusals in words.
// Whole disks of every geometry come from the encoder in tools/flux.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "dos/images/archive_reply.h"
#include "dos/images/flux_pll.h"
#include "dos/images/formats.h"
#include "dos/images/mfm_track.h"
#include "dos/images/scp.h"
#include "flux_track_cells.h"

namespace {

using namespace flux_test;

TEST(FluxDecoder, TheCrcOfTheThreeSyncsIsTheKnownValue) {
  const std::vector<uint8_t> syncs{0xA1, 0xA1, 0xA1};
  EXPECT_EQ(crc16_ccitt(syncs), 0xCDB4);
  // A field followed by its CRC leaves none.
  std::vector<uint8_t> field{0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 2};
  const uint16_t crc = crc16_ccitt(field);
  field.push_back(static_cast<uint8_t>(crc >> 8));
  field.push_back(static_cast<uint8_t>(crc));
  EXPECT_EQ(crc16_ccitt(field), 0);
}

std::vector<uint8_t> filled(uint8_t value) { return std::vector<uint8_t>(512, value); }

TEST(FluxDecoder, TheSyncMarksFindTheIdAndItsData) {
  // By hand: 4E gaps, then the ID of cylinder 5, head 1, sector 7.
  const std::vector<sector_spec> sectors{{5, 1, 7, filled(0x3C)}};
  const flux_cells cells = mfm_track(sectors).packed();
  decoded_track track;
  decode_track_cells(cells, track_encoding::mfm, track);
  ASSERT_EQ(track.sectors.size(), 1u);
  const track_sector& found = track.sectors[0];
  EXPECT_EQ(found.cylinder, 5);
  EXPECT_EQ(found.head, 1);
  EXPECT_EQ(found.number, 7);
  EXPECT_EQ(found.size_code, 2);
  EXPECT_TRUE(found.id_holds && found.has_data && found.data_holds);
  EXPECT_EQ(track.data[found.data_at + 100], 0x3C);
  // A1h with its clock (cells 44A9h) is data, not a sync: no sector.
  mfm_cells plain;
  plain.repeat(0x4E, 20);
  for (int n = 0; n < 3; ++n) plain.byte(0xA1);
  plain.byte(0xFE);
  plain.repeat(0x4E, 40);
  decode_track_cells(plain.packed(), track_encoding::mfm, track);
  EXPECT_TRUE(track.sectors.empty());
}

// The search for marks looks at whole bytes of cells and where a mark can
// sit in them: a track moved by any number of cells within two bytes
// gives its sectors (each data mark searched for from the cell after its
// ID, wherever in a byte that falls).
TEST(FluxDecoder, MarksAreFoundAtEveryCellOfTheirBytes) {
  const std::vector<sector_spec> sectors{{2, 0, 1, filled(0x11)}, {2, 0, 2, filled(0x22)}};
  const mfm_cells track = mfm_track(sectors);
  for (size_t moved = 0; moved < 16; ++moved) {
    SCOPED_TRACE("moved by " + std::to_string(moved) + " cells");
    mfm_cells shifted = track;
    shifted.cells().insert(shifted.cells().begin(), moved, 0);
    decoded_track decoded;
    decode_track_cells(shifted.packed(), track_encoding::mfm, decoded);
    ASSERT_EQ(decoded.sectors.size(), 2u);
    for (const track_sector& sector : decoded.sectors) {
      EXPECT_TRUE(sector.id_holds && sector.data_holds) << int{sector.number};
      EXPECT_EQ(decoded.data[sector.data_at + 511], sector.number * 0x11);
    }
  }
}

TEST(FluxDecoder, ADamagedFieldFailsItsCrc) {
  std::vector<sector_spec> sectors{{0, 0, 1, filled(1), true}, {0, 0, 2, filled(2)}};
  decoded_track track;
  decode_track_cells(mfm_track(sectors).packed(), track_encoding::mfm, track);
  ASSERT_EQ(track.sectors.size(), 2u);
  EXPECT_TRUE(track.sectors[0].id_holds);
  EXPECT_FALSE(track.sectors[0].data_holds);
  EXPECT_TRUE(track.sectors[1].data_holds);
}

// FM: every bit with its clock, the marks with clock C7h; the cells at
// twice MFM's length give the same sector.
TEST(FluxDecoder, FmMarksFindTheSector) {
  std::vector<uint8_t> cells;
  const auto fm_byte = [&cells](uint8_t value, uint8_t clock = 0xFF) {
    for (int bit = 7; bit >= 0; --bit) {
      cells.push_back(clock >> bit & 1);
      cells.push_back(value >> bit & 1);
    }
  };
  const auto field = [&](uint8_t mark, const std::vector<uint8_t>& body) {
    for (int n = 0; n < 6; ++n) fm_byte(0x00);
    fm_byte(mark, 0xC7);
    std::vector<uint8_t> marked{mark};
    marked.insert(marked.end(), body.begin(), body.end());
    const uint16_t crc = crc16_ccitt(marked);
    for (const uint8_t byte : body) fm_byte(byte);
    fm_byte(static_cast<uint8_t>(crc >> 8));
    fm_byte(static_cast<uint8_t>(crc));
  };
  for (int n = 0; n < 40; ++n) fm_byte(0xFF);
  field(0xFE, {3, 0, 4, 2});
  for (int n = 0; n < 11; ++n) fm_byte(0xFF);
  field(0xF8, filled(0x5A));
  for (int n = 0; n < 40; ++n) fm_byte(0xFF);

  const std::vector<uint32_t> flux = flux_of(cells, 4000, 0.02);
  flux_cells decoded_cells;
  flux_to_cells(flux, flux_shortest_peak(flux), decoded_cells);
  decoded_track track;
  decode_track_cells(decoded_cells, track_encoding::fm, track);
  ASSERT_EQ(track.sectors.size(), 1u);
  EXPECT_EQ(track.sectors[0].cylinder, 3);
  EXPECT_EQ(track.sectors[0].number, 4);
  EXPECT_TRUE(track.sectors[0].data_holds);
  EXPECT_TRUE(track.sectors[0].deleted);
  EXPECT_EQ(track.data[track.sectors[0].data_at], 0x5A);
}

// The data separator gives back the cells that a train of flux was made
// from: clean, jittered, and drifting, at each PC rate.
TEST(FluxDecoder, TheLoopRecoversTheCells) {
  std::vector<sector_spec> sectors;
  for (uint8_t n = 1; n <= 3; ++n) sectors.push_back({0, 0, n, filled(static_cast<uint8_t>(n * 37))});
  mfm_cells track = mfm_track(sectors);
  struct train {
    double cell_ns, jitter, drift;
  };
  for (const train& t : {train{1000, 0, 0}, train{2000, 0, 0}, train{1667, 0, 0}, train{2000, 0.04, 0},
                         train{1000, 0.03, 0.03}, train{2000, 0.02, -0.04}}) {
    SCOPED_TRACE(std::to_string(t.cell_ns) + " ns, jitter " + std::to_string(t.jitter) + ", drift " +
                 std::to_string(t.drift));
    const std::vector<uint32_t> flux = flux_of(track.cells(), t.cell_ns, t.jitter, t.drift);
    const uint32_t shortest = flux_shortest_peak(flux);
    EXPECT_NEAR(shortest, 2 * t.cell_ns, 2 * t.cell_ns * 0.06) << shortest;
    flux_cells cells;
    flux_to_cells(flux, shortest / 2, cells);
    decoded_track decoded;
    decode_track_cells(cells, track_encoding::mfm, decoded);
    ASSERT_EQ(decoded.sectors.size(), 3u);
    for (const track_sector& sector : decoded.sectors) {
      EXPECT_TRUE(sector.data_holds) << int{sector.number};
      EXPECT_EQ(decoded.data[sector.data_at + 9], static_cast<uint8_t>(sector.number * 37));
    }
  }
}

TEST(FluxDecoder, ALongStretchWithoutFluxGivesZeros) {
  const std::vector<uint32_t> flux{2000, 2000, 200000, 2000};
  flux_cells cells;
  flux_to_cells(flux, 1000, cells);
  EXPECT_EQ(cells.count, 2 + 2 + flux_most_cells_per_interval + 2);
  EXPECT_TRUE(cells.cell(1) && cells.cell(3) && !cells.cell(4) && cells.cell(cells.count - 1));
}

// ---- SCP files of a small disk: 2 cylinders, 1 side, 9 sectors ----

constexpr uint32_t disk_sectors = 18, track_sectors = 9;

std::vector<uint8_t> boot_sector() {
  std::vector<uint8_t> boot(512, 0);
  boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
  boot[11] = 0x00, boot[12] = 0x02;  // 512 bytes a sector
  boot[13] = 1;
  boot[19] = disk_sectors;
  boot[21] = 0xF8;
  boot[24] = track_sectors;
  boot[26] = 1;
  boot[510] = 0x55, boot[511] = 0xAA;
  return boot;
}

std::vector<uint8_t> sector_bytes(uint32_t sector) {
  if (sector == 0) return boot_sector();
  std::vector<uint8_t> bytes(512);
  for (size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<uint8_t>(sector * 7 + n);
  return bytes;
}

// What a revolution of a track holds: each sector, damaged or not, and the
// cylinder its IDs name.
struct revolution_spec {
  std::vector<uint32_t> damaged;  // sector numbers
  int id_cylinder = -1;           // -1: the track's own
  double jitter = 0;
  uint8_t size_code = 2;          // of every sector
  int id_head = -1;               // -1: the track's own (0)
  std::vector<uint32_t> bad_ids = {};  // sector numbers whose ID fails its CRC
  std::vector<uint32_t> no_data = {};  // sector numbers of an ID and no data field
};

std::vector<uint32_t> revolution_flux(uint32_t cylinder, const revolution_spec& spec, uint32_t seed) {
  std::vector<sector_spec> sectors;
  for (uint32_t number = 1; number <= track_sectors; ++number) {
    const auto among = [number](const std::vector<uint32_t>& numbers) {
      return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
    };
    const auto named = static_cast<uint8_t>(spec.id_cylinder < 0 ? cylinder : static_cast<uint32_t>(spec.id_cylinder));
    const auto head = static_cast<uint8_t>(spec.id_head < 0 ? 0 : spec.id_head);
    std::vector<uint8_t> bytes = sector_bytes(cylinder * track_sectors + number - 1);
    bytes.resize(size_t{128} << spec.size_code, 0xE5);
    sectors.push_back({named, head, static_cast<uint8_t>(number), bytes, among(spec.damaged), spec.size_code,
                       among(spec.bad_ids), among(spec.no_data)});
  }
  mfm_cells track = mfm_track(sectors);
  return flux_of(track.cells(), 2000, spec.jitter, 0, seed);
}

void put_le32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  for (int n = 0; n < 4; ++n) file[at + n] = static_cast<uint8_t>(value >> (8 * n));
}

// An SCP file: side 0 only, its tracks at 2 x cylinder.
std::vector<uint8_t> scp_file(const std::map<uint32_t, std::vector<revolution_spec>>& tracks, uint8_t revolutions,
                              bool checksum = false) {
  std::vector<uint8_t> file(16 + 168 * 4, 0);
  file[0] = 'S', file[1] = 'C', file[2] = 'P', file[3] = 0x19, file[4] = 0x80;
  file[5] = revolutions;
  file[6] = 0, file[7] = 2;
  file[10] = 1;
  for (const auto& [cylinder, revs] : tracks) {
    const size_t header = file.size();
    put_le32(file, 16 + cylinder * 2 * 4, static_cast<uint32_t>(header));
    file.insert(file.end(), {'T', 'R', 'K', static_cast<uint8_t>(cylinder * 2)});
    file.resize(file.size() + revs.size() * 12, 0);
    for (size_t n = 0; n < revs.size(); ++n) {
      const std::vector<uint32_t> flux = revolution_flux(cylinder, revs[n], static_cast<uint32_t>(n + 1));
      const size_t entry = header + 4 + n * 12;
      put_le32(file, entry + 4, static_cast<uint32_t>(flux.size()));
      put_le32(file, entry + 8, static_cast<uint32_t>(file.size() - header));
      for (const uint32_t ns : flux) {
        const uint32_t ticks = (ns + 12) / 25;
        file.push_back(static_cast<uint8_t>(ticks >> 8));
        file.push_back(static_cast<uint8_t>(ticks));
      }
    }
  }
  if (checksum) {
    uint32_t sum = 0;
    for (size_t n = 16; n < file.size(); ++n) sum += file[n];
    put_le32(file, 12, sum);
  }
  return file;
}

struct disk_read {
  floppy_outcome outcome = floppy_outcome::no_layout;
  uint32_t figure = 0;
  std::vector<uint16_t> errors;  // a sector each
  std::vector<std::vector<uint8_t>> bytes;
  flux_disk_tally tally;
  std::string doubt;  // why its bytes may be wrong, read in doubt
};

// in_doubt: as --salvage opens a file whose checksum fails.
disk_read read_disk(const std::vector<uint8_t>& file, bool in_doubt = false) {
  scp_reader reader(floppy_bytes_reader(file));
  if (in_doubt) reader.read_in_doubt();
  disk_read result;
  result.outcome = reader.open(&result.figure);
  result.doubt = reader.doubt();
  if (result.outcome != floppy_outcome::laid_out) return result;
  for (uint64_t sector = 0; sector < reader.sector_count(); ++sector) {
    std::vector<uint8_t> bytes(512);
    uint32_t good = 0;
    result.errors.push_back(reader.read(sector, 1, bytes, &good));
    result.bytes.push_back(bytes);
  }
  result.tally = reader.tally();
  return result;
}

std::vector<uint16_t> all_read_but(std::vector<uint32_t> unreadable) {
  std::vector<uint16_t> errors(disk_sectors, dos_ok);
  for (const uint32_t sector : unreadable) errors[sector] = dos_data_error;
  return errors;
}

TEST(ScpReader, SignatureIsTheHeaders) {
  const std::vector<uint8_t> file = scp_file({}, 1);
  EXPECT_TRUE(begins_as_scp(file));
  EXPECT_EQ(own_floppy_format(file), own_floppy_format_by_key("scp"));
  std::vector<uint8_t> text(file);
  std::memcpy(text.data(), "SCP notes, and then the rest.", 16);
  EXPECT_FALSE(begins_as_scp(text));
}

// Which revolution gives each sector, over the cases a rescuer meets.
TEST(ScpReader, EachSectorComesFromItsFirstGoodRevolution) {
  struct flux_case {
    const char* name;
    std::map<uint32_t, std::vector<revolution_spec>> tracks;
    std::vector<uint32_t> unreadable;  // of the disk, from 0
    uint32_t later = 0;
  };
  const revolution_spec clean{};
  const auto ids_of_head = [](int head) {
    revolution_spec spec;
    spec.id_head = head;
    return spec;
  };
  const auto ids_failing = [](std::vector<uint32_t> numbers) {
    revolution_spec spec;
    spec.bad_ids = std::move(numbers);
    return spec;
  };
  const auto ids_alone = [](std::vector<uint32_t> numbers) {
    revolution_spec spec;
    spec.no_data = std::move(numbers);
    return spec;
  };
  const std::vector<flux_case> cases{
      {"clean", {{0, {clean, clean}}, {1, {clean, clean}}}, {}, 0},
      {"jittered", {{0, {{{}, -1, 0.04}}}, {1, {{{}, -1, 0.04}}}}, {}, 0},
      {"a damaged sector that a later revolution holds whole", {{0, {clean}}, {1, {{{3}}, clean}}}, {}, 1},
      {"a sector damaged in every revolution", {{0, {clean}}, {1, {{{3, 5}}, {{3}}}}}, {11}, 1},
      {"IDs that name another cylinder", {{0, {clean}}, {1, {{{}, 0}, {{}, 7}}}}, {9, 10, 11, 12, 13, 14, 15, 16, 17}, 0},
      {"a track missing", {{0, {clean}}}, {9, 10, 11, 12, 13, 14, 15, 16, 17}, 0},
      // A single-sided disk: head 1's IDs are another track's, though the
      // cylinder and the bytes are this one's.
      {"IDs that name another head", {{0, {clean}}, {1, {ids_of_head(1)}}}, {9, 10, 11, 12, 13, 14, 15, 16, 17}, 0},
      {"an ID whose CRC fails, its data whole; whole in a later revolution",
       {{0, {clean}}, {1, {ids_failing({2}), clean}}}, {}, 1},
      {"an ID whose CRC fails in every revolution", {{0, {clean}}, {1, {ids_failing({2})}}}, {10}, 0},
      {"an ID with no data field", {{0, {clean}}, {1, {ids_alone({4})}}}, {12}, 0},
      {"an ID with no data field, the data in a later revolution",
       {{0, {clean}}, {1, {ids_alone({4, 6}), ids_alone({6}), clean}}}, {}, 2},
  };
  for (const flux_case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t revolutions = 0;
    for (const auto& [cylinder, revs] : c.tracks) revolutions = std::max(revolutions, revs.size());
    const disk_read disk = read_disk(scp_file(c.tracks, static_cast<uint8_t>(revolutions)));
    ASSERT_EQ(disk.outcome, floppy_outcome::laid_out);
    EXPECT_EQ(disk.errors, all_read_but(c.unreadable));
    for (uint32_t sector = 0; sector < disk.errors.size(); ++sector)
      if (disk.errors[sector] == dos_ok) {
        EXPECT_EQ(disk.bytes[sector], sector_bytes(sector)) << sector;
      }
    EXPECT_EQ(disk.tally.later_revolution, c.later);
    EXPECT_EQ(disk.tally.unreadable, c.unreadable.size());
  }
}

// Only one track is held: a track read again after another decodes its
// revolutions again, and a sector that a later one gave is still one.
TEST(ScpReader, ASectorFromALaterRevolutionIsCountedOnceHoweverOftenItsTrackIsRead) {
  const revolution_spec clean{};
  const std::vector<uint8_t> file = scp_file({{0, {clean}}, {1, {{{3}}, clean}}}, 2);
  scp_reader reader(floppy_bytes_reader(file));
  uint32_t figure = 0;
  ASSERT_EQ(reader.open(&figure), floppy_outcome::laid_out);
  std::vector<uint8_t> bytes(512);
  uint32_t good = 0;
  for (const uint64_t sector : {11u, 0u, 11u, 1u, 11u}) {
    ASSERT_EQ(reader.read(sector, 1, bytes, &good), dos_ok) << sector;
    EXPECT_EQ(bytes, sector_bytes(static_cast<uint32_t>(sector))) << sector;
  }
  EXPECT_EQ(reader.tally().later_revolution, 1u);
  sector_notes notes;
  reader.note_known_sectors(notes);
  EXPECT_EQ(notes.later_revolution_ranges(), (sector_ranges{{11, 11}}));
}

TEST(ScpReader, ATrackWithoutIbmSectorsIsRefusedInWords) {
  std::vector<uint8_t> file = scp_file({{0, {revolution_spec{}}}}, 1);
  // The flux of gap bytes alone: a track of another machine's format.
  mfm_cells gap;
  gap.repeat(0x4E, 6000);
  const std::vector<uint32_t> flux = flux_of(gap.cells(), 2000);
  const size_t header = le32(file, 16);
  put_le32(file, header + 8, static_cast<uint32_t>(flux.size()));
  file.resize(header + 16);
  for (const uint32_t ns : flux) file.insert(file.end(), {static_cast<uint8_t>(ns / 25 >> 8), static_cast<uint8_t>(ns / 25)});
  const disk_read disk = read_disk(file);
  EXPECT_EQ(disk.outcome, floppy_outcome::no_layout);
  EXPECT_EQ(refusal_text(own_floppy_format_by_key("scp"), disk.outcome, disk.figure),
            "an SCP flux image whose tracks hold no IBM-format sectors");
}

TEST(ScpReader, ATrackOfOtherSectorsIsRefusedWithTheirSize) {
  revolution_spec larger{};
  larger.size_code = 3;
  const disk_read disk = read_disk(scp_file({{0, {larger}}}, 1));
  EXPECT_EQ(disk.outcome, floppy_outcome::sector_size);
  EXPECT_EQ(refusal_text(own_floppy_format_by_key("scp"), disk.outcome, disk.figure),
            "an SCP flux image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors");
}

TEST(ScpReader, TheChecksumHoldsTheWholeFile) {
  std::map<uint32_t, std::vector<revolution_spec>> tracks{{0, {revolution_spec{}}}, {1, {revolution_spec{}}}};
  std::vector<uint8_t> file = scp_file(tracks, 1, true);
  EXPECT_EQ(read_disk(file).outcome, floppy_outcome::laid_out);
  EXPECT_EQ(read_disk(file, true).doubt, "");
  file[file.size() - 3] ^= 1;
  EXPECT_EQ(read_disk(file).outcome, floppy_outcome::unreadable);
  // In doubt, the file is read all the same, each sector still only where
  // its CRCs hold, and the disk says why its bytes may be wrong.
  const disk_read doubted = read_disk(file, true);
  ASSERT_EQ(doubted.outcome, floppy_outcome::laid_out);
  EXPECT_EQ(doubted.doubt, "the image's checksum does not hold");
  EXPECT_EQ(doubted.errors[0], dos_ok);
  EXPECT_EQ(doubted.bytes[0], sector_bytes(0));
}

// A 2.88 MB floppy of five revolutions is some 300 MB of flux (its 160
// tracks of 200 000 transitions, two bytes each): the checksum is of every
// byte of it, however far it goes. The file here is a small one whose last
// track lies past 256 MiB, zeros between, served without being held.
TEST(ScpReader, TheChecksumHoldsAFileOfAFloppysFiveRevolutions) {
  const std::vector<uint8_t> small = scp_file({{0, {revolution_spec{}}}, {1, {revolution_spec{}}}}, 1);
  const size_t second_entry = 16 + 2 * 4;  // track 2: cylinder 1, head 0
  const uint32_t second_at = le32(small, second_entry);
  std::vector<uint8_t> head(small.begin(), small.begin() + second_at);
  const std::vector<uint8_t> second(small.begin() + second_at, small.end());
  constexpr uint64_t far = uint64_t{300} << 20;
  put_le32(head, second_entry, static_cast<uint32_t>(far));
  uint32_t sum = 0;
  for (size_t n = 16; n < head.size(); ++n) sum += head[n];
  for (const uint8_t byte : second) sum += byte;
  put_le32(head, 12, sum);
  const floppy_read_at read_at = [&](uint64_t offset, std::span<uint8_t> out) {
    const uint64_t size = far + second.size();
    const size_t got = offset >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(out.size(), size - offset));
    for (size_t n = 0; n < got; ++n) {
      const uint64_t at = offset + n;
      out[n] = at < head.size() ? head[at] : at >= far ? second[at - far] : 0;
    }
    return got;
  };
  scp_reader reader(read_at);
  uint32_t figure = 0;
  ASSERT_EQ(reader.open(&figure), floppy_outcome::laid_out);
  std::vector<uint8_t> bytes(512);
  for (uint32_t sector = 0; sector < disk_sectors; ++sector) {
    uint32_t good = 0;
    ASSERT_EQ(reader.read(sector, 1, bytes, &good), dos_ok) << sector;
    EXPECT_EQ(bytes, sector_bytes(sector)) << sector;
  }
}

// A header that lies, and a file cut short: what the file holds is read,
// and nothing else.
TEST(ScpReader, AFileCutShortLosesOnlyWhatIsCut) {
  std::map<uint32_t, std::vector<revolution_spec>> tracks{{0, {revolution_spec{}}}, {1, {revolution_spec{}}}};
  const std::vector<uint8_t> whole = scp_file(tracks, 1);
  std::vector<uint8_t> cut(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(whole.size() / 5));
  const disk_read disk = read_disk(cut);
  ASSERT_EQ(disk.outcome, floppy_outcome::laid_out);
  EXPECT_EQ(disk.errors[0], dos_ok);
  EXPECT_EQ(disk.errors[17], dos_data_error);
  // Revolutions and counts far past the file: no more is read than it holds.
  std::vector<uint8_t> lying = whole;
  lying[5] = 200;
  put_le32(lying, le32(lying, 16) + 4 + 4, 0xFFFFFFF0u);
  const disk_read lied = read_disk(lying);
  ASSERT_EQ(lied.outcome, floppy_outcome::laid_out);
  EXPECT_EQ(lied.errors[0], dos_ok);
  EXPECT_EQ(lied.bytes[0], sector_bytes(0));
}

// Damaged copies read nothing wrong: what reads is the disk's.
TEST(ScpReader, DamagedCopiesReadNothingWrong) {
  const std::vector<uint8_t> file = scp_file({{0, {revolution_spec{}}}, {1, {revolution_spec{}}}}, 1);
  std::vector<std::vector<uint8_t>> sectors;
  for (uint32_t sector = 0; sector < disk_sectors; ++sector) sectors.push_back(sector_bytes(sector));
  EXPECT_EQ(mutants_read_true(file, sectors, 150,
                              [](const std::vector<uint8_t>& bytes) {
                                return std::make_unique<scp_reader>(floppy_bytes_reader(bytes));
                              }),
            "");
}

}  // namespace
