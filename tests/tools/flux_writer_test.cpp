// The flux writer's output, checked against the formats' descriptions by a
// small parse of each here: header fields, offsets, the cells that the
// flux gives back when each interval is divided by the nominal cell, and
// the IBM track's marks and CRCs. It reads no sector the way a decoder
// would: cells are taken apart only where the writer says a field lies.

#include "flux_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<uint8_t>;
using mkflux::flux_options;
using mkflux::pc_geometry;
using mkflux::track_place;

// Two byte orders meet in these formats: SCP's flux values and KryoFlux's three-byte flux are
// big-endian, while the headers, tables and block fields read here are little-endian. None of the
// three readers checks its offset, so the caller must know that the field lies within the span.
uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  // The top byte is widened to unsigned before its shift. As a promoted int, a byte of 0x80 or
  // more moved up by 24 would land in the sign bit; the other three reach 0xFFFFFF at most and
  // fit.
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

// For sizes that name a format: value() throws on an empty optional, so a wrong size ends the test
// there instead of going on with a made-up geometry.
pc_geometry geometry_of(uint64_t size) { return mkflux::geometry_of_size(size).value(); }

// Every sector's bytes differ from every other's, so that a sector read
// from the wrong place shows.
bytes image_for(const pc_geometry& g) {
  bytes image(size_t{g.cylinders} * g.heads * g.sectors * 512);
  // The 7 steps the value within a sector and the 13 shifts the pattern from one sector to the
  // next. Byte 0 gives 0; byte 512 gives 3584 + 13 + 0, which the cast cuts to 13.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512 * 13 + (i >> 17));
  return image;
}

// Cells are packed with the first in the top bit: cell 10 is bit 5 of byte 1. The writer's tracks
// and the cells rebuilt here share this packing, so they can be compared as whole vectors.
bool cell(std::span<const uint8_t> cells, uint32_t at) { return (cells[at / 8] >> (7 - at % 8) & 1) != 0; }
// Sets and never clears, so the buffer must start as zeros and already be long enough for the
// cell.
void set_cell(bytes& cells, uint32_t at) { cells[at / 8] = static_cast<uint8_t>(cells[at / 8] | 0x80 >> (at % 8)); }

// The data bits of n bytes of MFM from cell `from` (each bit is the second
// cell of its pair).
bytes data_of(std::span<const uint8_t> cells, uint32_t from, size_t n) {
  // The clock cells are passed over unchecked. The mark 0x4489 is 0100 0100 1000 1001; its second
  // cells are 1, 0, 1, 0, 0, 0, 0, 1, or 0xA1, the same as an ordinary A1 byte. A missing clock is
  // therefore invisible here, and marks are compared through cells_word instead.
  bytes out(n, 0);
  for (size_t i = 0; i < n * 8; ++i)
    if (cell(cells, from + static_cast<uint32_t>(2 * i + 1))) out[i / 8] = static_cast<uint8_t>(out[i / 8] | 0x80 >> (i % 8));
  return out;
}

// Gives clocks and data together as they lie on the track, first cell in the top bit, which is
// what tells a mark from the same byte with its full clocks.
uint16_t cells_word(std::span<const uint8_t> cells, uint32_t from) {
  uint16_t word = 0;
  for (uint32_t i = 0; i < 16; ++i) word = static_cast<uint16_t>(word << 1 | (cell(cells, from + i) ? 1 : 0));
  return word;
}

// Cells from the moments of transitions, each counted from the index in
// ticks: the cell whose middle lies nearest.
bytes cells_of_moments(const std::vector<int64_t>& moments, double ticks_per_cell, uint32_t cell_count) {
  // Rounded up to whole bytes, with the spare low bits left at zero. A track of 166667 cells takes
  // 20834 bytes, the last holding three cells.
  bytes cells((cell_count + 7) / 8, 0);
  for (int64_t moment : moments) {
    // A transition in the middle of cell n comes at (n + 0.5) cells, so taking off the half leaves
    // n, and a shift of less than half a cell still rounds to n. With 80 ticks to a cell, moment
    // 200 gives 2.5 - 0.5 = 2, and moment 230 gives 2.375, again 2.
    auto at = static_cast<int64_t>(std::lround(static_cast<double>(moment) / ticks_per_cell - 0.5));
    // A moment outside the track is dropped, and two that round to one cell merge. Either way a
    // cell is missing from the result, so the comparison with the expected track fails.
    if (at >= 0 && at < cell_count) set_cell(cells, static_cast<uint32_t>(at));
  }
  return cells;
}

bytes track_bytes(const pc_geometry& g, std::span<const uint8_t> image, track_place place) {
  size_t size = size_t{g.sectors} * 512;
  // The image runs by cylinder, then head, then sector. With two heads and nine sectors, cylinder
  // 1 head 1 is the fourth track and starts at 3 * 4608 = 13824.
  size_t first = (size_t{place.cylinder} * g.heads + place.head) * size;
  return bytes(image.begin() + static_cast<std::ptrdiff_t>(first),
               image.begin() + static_cast<std::ptrdiff_t>(first + size));
}

mkflux::mfm_track clean_track(const pc_geometry& g, std::span<const uint8_t> image, track_place place) {
  // The reference for the container tests: the track without jitter, drift or damage. Its own
  // layout is checked by the FluxMfmTrack test, so a failure there puts the comparisons in the
  // SCP, HFE and KryoFlux tests in doubt as well.
  return mkflux::encode_mfm_track(g, place, track_bytes(g, image, place));
}

// --- The controller's CRC, against the published check values ---------

TEST(FluxCrc, MatchesThePublishedValues) {
  struct row {
    bytes input;
    uint16_t crc;
  };
  // The empty input gives back the value the CRC starts from. That fixes the default start, which
  // the continuation check at the end of this test replaces with the CRC of the head.
  const std::vector<row> rows = {
      // CRC-16/CCITT-FALSE (init FFFF, poly 1021, no reflection): the
      // catalogue's check value over "123456789".
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x29B1},
      // The three sync bytes that every IBM MFM field's CRC starts with.
      {{0xA1, 0xA1, 0xA1}, 0xCDB4},
      {{}, 0xFFFF},
  };
  for (const auto& r : rows) EXPECT_EQ(mkflux::crc16_ccitt(r.input), r.crc) << r.input.size() << " bytes";
  // A field followed by its own CRC leaves nothing over: how a controller
  // checks one.
  bytes id{0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 2};
  // The CRC goes on high byte first, the order in which the track holds it. With the two bytes
  // swapped the remainder would not come to zero.
  uint16_t crc = mkflux::crc16_ccitt(id);
  id.push_back(static_cast<uint8_t>(crc >> 8));
  id.push_back(static_cast<uint8_t>(crc));
  EXPECT_EQ(mkflux::crc16_ccitt(id), 0);
  // Continuing from a CRC is the CRC of the whole.
  bytes head{0xA1, 0xA1, 0xA1, 0xFB}, tail(512, 0xE5), whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  EXPECT_EQ(mkflux::crc16_ccitt(tail, mkflux::crc16_ccitt(head)), mkflux::crc16_ccitt(whole));
}

// --- Geometry -----------------------------------------------------------

TEST(FluxGeometry, ImageSizesNameThePcFormats) {
  struct row {
    uint64_t size;
    uint16_t cylinders;
    uint8_t heads, sectors;
    uint32_t rate;
    uint16_t rpm;
    uint32_t cells;
  };
  // The cell counts follow from the other columns, at two cells to a data bit. 250 kbit/s for 0.2
  // s gives 100000; 500 kbit/s for a sixth of a second gives 166666.7, rounded to 166667, the one
  // count here that is not a whole number of bytes.
  const std::vector<row> rows = {
      {163840, 40, 1, 8, 250, 300, 100000},   {184320, 40, 1, 9, 250, 300, 100000},
      {327680, 40, 2, 8, 250, 300, 100000},   {368640, 40, 2, 9, 250, 300, 100000},
      {737280, 80, 2, 9, 250, 300, 100000},   {1228800, 80, 2, 15, 500, 360, 166667},
      {1474560, 80, 2, 18, 500, 300, 200000}, {2949120, 80, 2, 36, 1000, 300, 400000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    auto g = mkflux::geometry_of_size(r.size);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->cylinders, r.cylinders);
    EXPECT_EQ(g->heads, r.heads);
    EXPECT_EQ(g->sectors, r.sectors);
    EXPECT_EQ(g->data_rate_kbps, r.rate);
    EXPECT_EQ(g->rpm, r.rpm);
    EXPECT_EQ(mkflux::cells_per_track(*g), r.cells);
    // The tolerance takes in the rounding to whole cells: 166667 cells of 1 µs last 0.166667 s, a
    // third of a microsecond over the exact sixth of a second.
    EXPECT_NEAR(mkflux::revolution_seconds(*g), 60.0 / r.rpm, 1e-5);
  }
  // A size must match exactly. 1474561 is one byte over a 1.44M image and 1474048 one sector under
  // it; 1720320 would divide evenly into 80 cylinders, 2 heads and 21 sectors, yet is refused
  // because it is not in the table.
  for (uint64_t size : {0ull, 512ull, 1474561ull, 1474048ull, 1720320ull}) EXPECT_FALSE(mkflux::geometry_of_size(size));

  // Rate and speed rise by the same factor of 1.2, from 250 to 300 kbit/s and from 300 to 360 rpm,
  // so the count stays at 300000 * 2 / 6 = 100000 cells. A 1.44M disk has no such variant and
  // gives an empty result.
  auto fast = mkflux::in_360_rpm_drive(geometry_of(368640));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->data_rate_kbps, 300u);
  EXPECT_EQ(fast->rpm, 360);
  EXPECT_EQ(mkflux::cells_per_track(*fast), 100000u) << "the same bits pass in a shorter turn";
  EXPECT_FALSE(mkflux::in_360_rpm_drive(geometry_of(1474560)));
}

// --- The IBM MFM track ----------------------------------------------------

TEST(FluxMfmTrack, EveryGeometryLaysOutItsMarksFieldsAndCrcs) {
  for (uint64_t size : {163840ull, 368640ull, 737280ull, 1228800ull, 1474560ull, 2949120ull}) {
    SCOPED_TRACE(size);
    pc_geometry g = geometry_of(size);
    bytes image = image_for(g);
    // The last cylinder and head put the largest values into the ID fields, and a track read from
    // the start of the image would not match. On a one-sided format the head is 0.
    track_place place{static_cast<uint16_t>(g.cylinders - 1), static_cast<uint8_t>(g.heads - 1)};
    mkflux::mfm_track track = clean_track(g, image, place);
    ASSERT_EQ(track.cell_count, mkflux::cells_per_track(g));
    ASSERT_EQ(track.cells.size(), (track.cell_count + 7) / 8);
    ASSERT_EQ(track.sectors.size(), g.sectors);

    // The index mark: C2 C2 C2 with a missing clock, then FC, after gap
    // 4a and the sync zeros.
    uint32_t iam = (80 + 12) * 16;
    // The start is (80 + 12) * 16 = cell 1472, as each byte takes 16 cells. The raw cells are
    // compared because the data bits of 0x5224 are plain C2 and would not show the missing clock;
    // the FC follows three marks, or 48 cells, later.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(cells_word(track.cells, iam + 16 * i), 0x5224);
    EXPECT_EQ(data_of(track.cells, iam + 48, 1)[0], 0xFC);

    bytes sectors = track_bytes(g, image, place);
    uint32_t previous_end = 0;
    for (const auto& s : track.sectors) {
      SCOPED_TRACE(int{s.sector});
      // Each ID mark must lie beyond the CRC of the sector before. This keeps the sectors in track
      // order and stops two fields from overlapping, whatever numbers the sectors carry.
      EXPECT_GT(s.id_mark, previous_end);
      for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cells_word(track.cells, s.id_mark + 16 * i), 0x4489);
        EXPECT_EQ(cells_word(track.cells, s.data_mark + 16 * i), 0x4489);
      }
      // The CRC takes in the three A1 marks, but the bytes read start behind them, so they are put
      // back by hand. The seven read are FE, cylinder, head, sector, size code and the two CRC
      // bytes; with the CRC included, the remainder must be zero.
      bytes id{0xA1, 0xA1, 0xA1};
      bytes rest = data_of(track.cells, s.id_mark + 48, 7);
      id.insert(id.end(), rest.begin(), rest.end());
      EXPECT_EQ(id[3], 0xFE);
      EXPECT_EQ(id[4], place.cylinder);
      EXPECT_EQ(id[5], place.head);
      EXPECT_EQ(id[6], s.sector);
      // The size code doubles from 128: 128 << 2 is 512.
      EXPECT_EQ(id[7], 2) << "512-byte sectors";
      EXPECT_EQ(mkflux::crc16_ccitt(id), 0);

      // Three marks and the FB byte make four bytes of 16 cells, so the sector's contents begin 64
      // cells after the data mark.
      EXPECT_EQ(s.data, s.data_mark + 64);
      bytes field{0xA1, 0xA1, 0xA1};
      // One byte for FB, 512 of data and two of CRC. With the three A1s in front, the data fills
      // field[4] to field[515].
      bytes data = data_of(track.cells, s.data_mark + 48, 1 + 512 + 2);
      field.insert(field.end(), data.begin(), data.end());
      EXPECT_EQ(field[3], 0xFB);
      EXPECT_TRUE(std::equal(field.begin() + 4, field.begin() + 516,
                             sectors.begin() + (s.sector - 1) * 512));
      EXPECT_EQ(mkflux::crc16_ccitt(field), 0);
      // The end counts the two CRC bytes too, so the next ID mark cannot sit on them.
      previous_end = s.data + (512 + 2) * 16;
    }
    EXPECT_LT(previous_end, track.cell_count);

    // MFM keeps one to three clear cells between set ones, the marks'
    // missing clocks too; what makes an A1 mark is a pattern that no
    // clocked data makes at any offset (C2's does turn up in data off the
    // byte, which is why the index mark is no anchor), three a field.
    int last = -1, bad_gaps = 0, a1_marks = 0;
    uint16_t window = 0;
    for (uint32_t i = 0; i < track.cell_count; ++i) {
      // The window slides by single cells, so a pattern counts at any alignment, not just on byte
      // boundaries. It holds sixteen real cells from i = 15 onward, hence the test on i before a
      // match is accepted.
      window = static_cast<uint16_t>(window << 1 | (cell(track.cells, i) ? 1 : 0));
      if (i >= 15 && window == 0x4489) ++a1_marks;
      if (!cell(track.cells, i)) continue;
      int gap = static_cast<int>(i) - last - 1;
      // There is nothing to measure before the first set cell, which is why last starts at -1. The
      // mark 0x4489 stays within the rule, as its gaps are 3, 2, 3 and 2 clear cells.
      if (last >= 0 && (gap < 1 || gap > 3)) ++bad_gaps;
      last = static_cast<int>(i);
    }
    EXPECT_EQ(bad_gaps, 0);
    // Three marks open each ID field and three each data field, so nine sectors give 54. One more
    // would mean that gap or data cells imitate a mark.
    EXPECT_EQ(a1_marks, 6 * g.sectors);
  }
}

TEST(FluxMfmTrack, RefusesBytesThatAreNotTheTrack) {
  pc_geometry g = geometry_of(737280);
  // Eight sectors' bytes for a track of nine: the length has to equal the geometry's track
  // exactly.
  EXPECT_THROW(mkflux::encode_mfm_track(g, {0, 0}, bytes(512 * 8)), std::invalid_argument);
}

// --- SCP ------------------------------------------------------------------

struct scp_revolution {
  // The time is the whole rotation in ticks. The length counts 16-bit values, not bytes, and the
  // offset is measured from the start of the track's own header, not from the start of the file.
  uint32_t index_time, length, offset;
};

// Reads an SCP file in place, from the track table to a track's revolution entries to the flux. It
// holds a span and no copy, so the bytes must outlive it.
struct scp_view {
  std::span<const uint8_t> file;
  // Track numbers are cylinder * 2 + head, also on one-sided disks. An entry of zero stands for a
  // track that is not held, so check for it before passing the result to the other methods.
  uint32_t track_at(size_t number) const { return le32(file, 0x10 + 4 * number); }
  scp_revolution revolution(uint32_t track, int r) const {
    // The entries follow the four bytes of the track header, "TRK" and the number, at twelve bytes
    // each.
    size_t at = track + 4 + 12 * static_cast<size_t>(r);
    return {le32(file, at), le32(file, at + 4), le32(file, at + 8)};
  }
  // The moments of a revolution's transitions, in ticks from its index.
  std::vector<int64_t> moments(uint32_t track, int r) const {
    scp_revolution rev = revolution(track, r);
    std::vector<int64_t> out;
    int64_t now = 0;
    for (uint32_t i = 0; i < rev.length; ++i) {
      uint16_t value = be16(file, track + rev.offset + 2 * i);
      // A value of zero is an overflow: 65536 ticks pass with no transition, and the time carries
      // into the next value. The values 0 and 16 thus give a single moment at 65552, not two.
      now += value == 0 ? 0x10000 : value;
      if (value != 0) out.push_back(now);
    }
    return out;
  }
};

uint32_t sum_after_header(std::span<const uint8_t> file) {
  uint32_t sum = 0;
  // The sum starts behind the 16 header bytes, so it leaves out the field that holds it, and it
  // takes in the track table. It wraps at 32 bits, as the stored sum does.
  for (size_t i = 0x10; i < file.size(); ++i) sum += file[i];
  return sum;
}

// At 250 kbit/s a cell lasts 2 µs, or 80 ticks of 25 ns; at 500 kbit/s it is 40.
double scp_ticks_per_cell(const pc_geometry& g) { return mkflux::cell_seconds(g) / mkflux::scp_tick_seconds; }

class FluxScpGeometry : public testing::TestWithParam<uint64_t> {};

TEST_P(FluxScpGeometry, HeaderTableAndRevolutionsGiveBackEveryTracksCells) {
  pc_geometry g = geometry_of(GetParam());
  bytes image = image_for(g);
  flux_options options;
  // With two revolutions the second entry's offset has to be worked out from the first, so the 250
  // kbit/s formats cover that step; the others make do with one.
  options.revolutions = g.data_rate_kbps == 250 ? 2 : 1;
  bytes file = mkflux::encode_scp(g, image, options);
  scp_view scp{file};

  // The table's 168 entries of four bytes start at 0x10 and end at 0x2B0. A file no longer than
  // this would have no track data.
  ASSERT_GT(file.size(), 0x2B0u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "SCP");
  // The description's disk types: manufacturer PC (0011b), then 360K,
  // 720K, 1.2M, 1.44M; the 2.88M disk the next.
  const uint8_t pc_disk = g.data_rate_kbps == 1000 ? 4 : g.data_rate_kbps == 500 ? (g.rpm == 360 ? 2 : 3)
                          : g.cylinders == 80                                     ? 1
                                                                                  : 0;
  // The one-sided and eight-sector formats share the 360K code 0. A 1.2M disk is known among the
  // 500 kbit/s ones by its 360 rpm and gives 0x32.
  EXPECT_EQ(file[4], 0x30 | pc_disk);
  EXPECT_EQ(file[5], options.revolutions);
  EXPECT_EQ(file[6], 0);
  // The number of the last track. Two-sided, 80 cylinders end at 159; one-sided, 40 cylinders end
  // at 78, because side 0 keeps the even numbers.
  EXPECT_EQ(file[7], g.heads == 2 ? g.cylinders * 2 - 1 : (g.cylinders - 1) * 2);
  EXPECT_EQ(file[8] & 0x01, 0x01) << "index-cued";
  EXPECT_EQ((file[8] & 0x04) != 0, g.rpm == 360);
  EXPECT_EQ(file[9], 0) << "16-bit cells";
  EXPECT_EQ(file[10], g.heads == 2 ? 0 : 1);
  EXPECT_EQ(file[11], 0) << "25 ns";
  EXPECT_EQ(le32(file, 0x0C), sum_after_header(file));

  double rotation = mkflux::revolution_seconds(g) / mkflux::scp_tick_seconds;
  uint32_t previous_at = 0;
  for (size_t number = 0; number < 168; ++number) {
    track_place place{static_cast<uint16_t>(number / 2), static_cast<uint8_t>(number % 2)};
    uint32_t at = scp.track_at(number);
    // An entry beyond the disk must be zero, and on a one-sided disk this covers each odd number
    // as well.
    if (place.cylinder >= g.cylinders || place.head >= g.heads) {
      EXPECT_EQ(at, 0u) << number;
      continue;
    }
    SCOPED_TRACE(number);
    // Offsets must rise strictly with the track number, so no two tracks can share data. Starting
    // from zero, the same check also catches an empty entry for a track that should be there.
    ASSERT_GT(at, previous_at);
    previous_at = at;
    EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + 3), "TRK");
    EXPECT_EQ(file[at + 3], number);
    mkflux::mfm_track track = clean_track(g, image, place);
    for (int r = 0; r < options.revolutions; ++r) {
      scp_revolution rev = scp.revolution(at, r);
      EXPECT_NEAR(rev.index_time, rotation, 1.0);
      // The description's example: 200 ms (300 rpm) is 0x007A1200 ticks.
      if (g.rpm == 300) {
        EXPECT_EQ(rev.index_time, 0x007A1200u);
      }
      // For later revolutions the header terms cancel, leaving the previous offset plus two bytes
      // for each of its values: the flux lies back to back. The first starts behind the header and
      // entries, at 4 + 12 * 2 = 28 when there are two.
      EXPECT_EQ(rev.offset, 4 + 12u * options.revolutions + (r == 0 ? 0 : scp.revolution(at, r - 1).offset - 4 -
                                                                       12u * options.revolutions +
                                                                       2 * scp.revolution(at, r - 1).length));
      std::vector<int64_t> moments = scp.moments(at, r);
      ASSERT_FALSE(moments.empty());
      // The flux of a revolution runs from its index to the last
      // transition before the next: short of the rotation by a gap's cells.
      EXPECT_LE(moments.back(), rev.index_time);
      // At most three clear cells separate two set ones, so the last transition must come close to
      // the index. Eight cells leave room for that gap, while a lost tail of the track would
      // exceed it.
      EXPECT_GT(moments.back(), rev.index_time - 8 * scp_ticks_per_cell(g));
      ASSERT_EQ(cells_of_moments(moments, scp_ticks_per_cell(g), track.cell_count), track.cells);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPcGeometry, FluxScpGeometry,
                         testing::Values(163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120));

TEST(FluxScp, ADiskReadInA360RpmDriveTurnsFasterAtTheHigherRate) {
  pc_geometry g = *mkflux::in_360_rpm_drive(geometry_of(368640));
  bytes image = image_for(g);
  bytes file = mkflux::encode_scp(g, image, {});
  scp_view scp{file};
  EXPECT_EQ(file[8] & 0x04, 0x04);
  uint32_t at = scp.track_at(3);
  // A turn at 360 rpm is 6666666.7 ticks, so the stored whole number may be off by a fraction of
  // one.
  EXPECT_NEAR(scp.revolution(at, 0).index_time, 60.0 / 360 / 25e-9, 1.0);
  EXPECT_EQ(cells_of_moments(scp.moments(at, 0), scp_ticks_per_cell(g), 100000), clean_track(g, image, {1, 1}).cells);
}

TEST(FluxScp, JitterMovesEachTransitionWithinItsCell) {
  pc_geometry g = geometry_of(368640);
  bytes image = image_for(g);
  flux_options options;
  options.revolutions = 2;
  options.jitter_percent = 30;
  options.seed = 7;
  bytes file = mkflux::encode_scp(g, image, options);
  scp_view scp{file};
  uint32_t at = scp.track_at(9);
  mkflux::mfm_track track = clean_track(g, image, {4, 1});
  std::vector<int64_t> first = scp.moments(at, 0), second = scp.moments(at, 1);
  // Jitter may move a transition but neither add nor drop one. The loop below also relies on equal
  // counts, as it pairs the two revolutions by position.
  ASSERT_EQ(first.size(), second.size());
  double cell = scp_ticks_per_cell(g), largest = 0;
  size_t moved = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    // Finding the cell with floor works because 30 percent of jitter is less than half a cell, so
    // a transition stays inside its own. With 80 ticks to a cell, the shift may reach 24 ticks,
    // plus one for rounding to whole ticks.
    double middle = (std::floor(static_cast<double>(first[i]) / cell) + 0.5) * cell;
    largest = std::max(largest, std::abs(static_cast<double>(first[i]) - middle));
    // The same transition is compared across the two revolutions. Jitter repeated from one turn to
    // the next would leave the count at zero.
    if (first[i] != second[i]) ++moved;
  }
  EXPECT_LE(largest, 0.3 * cell + 1);
  EXPECT_GT(largest, 0.2 * cell) << "the jitter reaches near its bound";
  EXPECT_GT(moved, first.size() / 2) << "each revolution has jitter of its own";
  EXPECT_EQ(cells_of_moments(first, cell, track.cell_count), track.cells);
  EXPECT_EQ(cells_of_moments(second, cell, track.cell_count), track.cells);

  options.seed = 8;
  // The seed is the one option that changed, so the difference can come from nothing else. Putting
  // it back must give the first file byte for byte.
  EXPECT_NE(mkflux::encode_scp(g, image, options), file);
  options.seed = 7;
  EXPECT_EQ(mkflux::encode_scp(g, image, options), file) << "the same seed, the same file";
}

TEST(FluxScp, DriftSwingsTheCellWidthAndKeepsTheRotation) {
  pc_geometry g = geometry_of(1474560);
  bytes image = image_for(g);
  flux_options options;
  options.drift_percent = 4;
  bytes file = mkflux::encode_scp(g, image, options);
  scp_view scp{file};
  uint32_t at = scp.track_at(40);
  std::vector<int64_t> moments = scp.moments(at, 0);
  double width = scp_ticks_per_cell(g);
  double cells = mkflux::cells_per_track(g);
  // The widening and narrowing cancel over a full turn, so the index time is that of a track
  // without drift: 200000 cells of 40 ticks.
  EXPECT_NEAR(scp.revolution(at, 0).index_time, cells * width, 1.0);
  EXPECT_GT(moments.back(), cells * width - 8 * width);
  // The cells are wider through the first half and narrower through the
  // second: half way round, the head is late by drift * N / pi cells.
  auto middle = std::lower_bound(moments.begin(), moments.end(), static_cast<int64_t>(cells / 2 * width));
  ASSERT_NE(middle, moments.end());
  double late = 0;
  // Which cell the transition nearest half way is, from the track itself.
  mkflux::mfm_track track = clean_track(g, image, {20, 0});
  std::vector<uint32_t> set;
  for (uint32_t i = 0; i < track.cell_count; ++i)
    if (cell(track.cells, i)) set.push_back(i);
  // From here the k-th moment is taken as the k-th set cell, which holds only if no transition was
  // lost or added. That pairing is needed because the drift is far more than a cell, and rounding
  // to the nearest cell would name the wrong one.
  ASSERT_EQ(set.size(), moments.size());
  size_t k = static_cast<size_t>(middle - moments.begin());
  // The lateness in cells: where the transition came, less the middle of the cell it belongs to.
  late = static_cast<double>(moments[k]) / width - (set[k] + 0.5);
  double middle_cell = set[k] + 0.5;
  // As the head is late, the cell under it at half time lies before the middle of the track. The
  // lateness peaks at 0.04 * 200000 / pi, about 2546 cells, so the cell found must lie beyond
  // roughly 97446.
  EXPECT_GT(middle_cell, cells / 2 - 0.04 * cells / 3.14159265 - 8);
  // The sum of a sine-shaped change in width from the index up to this cell. It is zero at both
  // ends of the track and greatest in the middle; here it comes to about 2542 cells.
  EXPECT_NEAR(late, 0.04 * cells / (2 * 3.14159265) * (1 - std::cos(2 * 3.14159265 * middle_cell / cells)), 0.1);
}

TEST(FluxScp, DamageFlipsOneDataCellInTheRevolutionsNamed) {
  pc_geometry g = geometry_of(737280);
  bytes image = image_for(g);
  struct row {
    std::vector<uint8_t> named;
    std::set<int> damaged;  // revolutions from 0
  };
  // Revolutions are named from 1 in the options but counted from 0 in the file, so {2} damages
  // index 1. An empty list means that each revolution is damaged.
  const std::vector<row> rows = {{{2}, {1}}, {{1, 3}, {0, 2}}, {{}, {0, 1, 2}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.damaged.size());
    flux_options options;
    options.revolutions = 3;
    options.damage.push_back({{3, 1}, 5, r.named});
    bytes file = mkflux::encode_scp(g, image, options);
    scp_view scp{file};
    mkflux::mfm_track track = clean_track(g, image, {3, 1});
    // The damage names sector 5, found at index 4, so the sectors must be stored in the order of
    // their numbers.
    const auto& sector = track.sectors[4];
    uint32_t flipped = mkflux::damaged_cell(sector);
    // The flipped cell must be inside the 512 data bytes, clear of the marks and the CRC, so that
    // the sector is still found and fails by its checksum alone.
    EXPECT_GT(flipped, sector.data);
    EXPECT_LT(flipped, sector.data + 512 * 16);
    for (int rev = 0; rev < 3; ++rev) {
      bytes cells = cells_of_moments(scp.moments(scp.track_at(7), rev), scp_ticks_per_cell(g), track.cell_count);
      bytes field{0xA1, 0xA1, 0xA1};
      bytes read = data_of(cells, sector.data_mark + 48, 1 + 512 + 2);
      field.insert(field.end(), read.begin(), read.end());
      if (r.damaged.count(rev) != 0) {
        // The whole track is compared, not just the sector, so a second changed cell anywhere
        // would show. The exclusive or flips the cell in either direction, since it may have been
        // set or clear.
        bytes expected = track.cells;
        expected[flipped / 8] = static_cast<uint8_t>(expected[flipped / 8] ^ 0x80 >> (flipped % 8));
        EXPECT_EQ(cells, expected) << "one cell flipped, revolution " << rev;
        // A CRC notices any single changed bit, so one flipped data cell is enough to make the
        // remainder nonzero.
        EXPECT_NE(mkflux::crc16_ccitt(field), 0) << rev;
      } else {
        EXPECT_EQ(cells, track.cells) << rev;
        EXPECT_EQ(mkflux::crc16_ccitt(field), 0) << rev;
      }
    }
    // The other side of the cylinder is untouched.
    EXPECT_EQ(cells_of_moments(scp.moments(scp.track_at(6), 1), scp_ticks_per_cell(g), track.cell_count),
              clean_track(g, image, {3, 0}).cells);
  }
}

TEST(FluxScp, LiesAndLossesAreWhereTheyWereAskedFor) {
  pc_geometry g = geometry_of(368640);
  bytes image = image_for(g);
  struct row {
    const char* name;
    std::function<void(flux_options&)> ask;
    std::function<void(const bytes&, const bytes&)> check;  // the file, and the clean file
  };
  const std::vector<row> rows = {
      {"missing track", [](flux_options& o) { o.missing_tracks = {{2, 1}}; },
       [](const bytes& f, const bytes&) {
         // Cylinder 2 head 1 is number 5. Its neighbours are checked too, which shows that the
         // numbers after it did not move up, and the checksum must fit the file as it was written.
         EXPECT_EQ(scp_view{f}.track_at(5), 0u);
         EXPECT_NE(scp_view{f}.track_at(4), 0u);
         EXPECT_NE(scp_view{f}.track_at(6), 0u);
         EXPECT_EQ(le32(f, 0x0C), sum_after_header(f));
       }},
      {"track table naming another track", [](flux_options& o) { o.misfiled = mkflux::misfiled_track{{1, 0}, {0, 0}}; },
       [](const bytes& f, const bytes&) {
         scp_view scp{f};
         // Two entries point at one track. The misfiling lives in the table alone: the header
         // reached through entry 2 still gives the number 0.
         EXPECT_EQ(scp.track_at(2), scp.track_at(0));
         EXPECT_EQ(f[scp.track_at(2) + 3], 0) << "the data says which track it is";
       }},
      {"more revolutions claimed than held", [](flux_options& o) { o.claimed_revolutions = 5; },
       [](const bytes& f, const bytes&) {
         scp_view scp{f};
         EXPECT_EQ(f[5], 5);
         // Only two entries are there, so the flux starts at byte 28 of the track. A reader that
         // trusts the claim of five would take flux values for the remaining three entries.
         EXPECT_EQ(scp.revolution(scp.track_at(0), 0).offset, 4u + 12 * 2) << "two revolutions' entries";
       }},
      {"more cylinders claimed than held", [](flux_options& o) { o.claimed_cylinders = 42; },
       [](const bytes& f, const bytes&) {
         // Forty-two cylinders of two sides end at track 83, while the table's entries from 80 on
         // stay empty.
         EXPECT_EQ(f[7], 83);
         EXPECT_EQ(scp_view{f}.track_at(80), 0u);
       }},
      {"no index", [](flux_options& o) { o.no_index = true; },
       [](const bytes& f, const bytes& clean) {
         scp_view scp{f};
         EXPECT_EQ(f[8] & 0x01, 0);
         for (int r = 0; r < 2; ++r) {
           EXPECT_EQ(scp.revolution(scp.track_at(10), r).index_time, 0u);
           // The flux itself must be kept, so the lengths match the clean file. Taking the offset
           // from this file's table works for both, because dropping the index times moves
           // nothing.
           EXPECT_EQ(scp.revolution(scp.track_at(10), r).length, scp_view{clean}.revolution(scp.track_at(10), r).length);
         }
       }},
      {"cut short", [](flux_options& o) { o.cut_to_bytes = 100000; },
       [](const bytes& f, const bytes& clean) {
         ASSERT_EQ(f.size(), 100000u);
         // The header is part of the equal stretch, so its checksum is still that of the whole
         // file and no longer fits the shortened one.
         EXPECT_TRUE(std::equal(f.begin(), f.end(), clean.begin())) << "what is there is as whole";
       }},
      {"unformatted track", [](flux_options& o) { o.unformatted_tracks = {{1, 1}}; },
       [](const bytes& f, const bytes&) {
         scp_view scp{f};
         uint32_t at = scp.track_at(3);
         scp_revolution rev = scp.revolution(at, 1);
         size_t zero_cells = 0;
         for (uint32_t i = 0; i < rev.length; ++i) zero_cells += be16(f, at + rev.offset + 2 * i) == 0 ? 1 : 0;
         EXPECT_GT(zero_cells, 20u) << "intervals past 65535 ticks";
         std::vector<int64_t> moments = scp.moments(at, 1);
         // A formatted track has tens of thousands of transitions; this one has fewer than 80 in
         // 8000000 ticks. The time must still fill the turn, with the last transition within 6 ms,
         // or 240000 ticks, of the index.
         EXPECT_LT(moments.size(), 80u);
         EXPECT_LE(moments.back(), rev.index_time);
         EXPECT_GT(moments.back(), rev.index_time - 6e-3 / 25e-9);
         EXPECT_EQ(le32(f, 0x0C), sum_after_header(f));
       }},
  };
  // Each row changes a copy of these options, so a difference from the clean file comes from that
  // row's request alone. Two revolutions are needed, as some checks look at the second.
  flux_options plain;
  plain.revolutions = 2;
  bytes clean = mkflux::encode_scp(g, image, plain);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    flux_options options = plain;
    r.ask(options);
    r.check(mkflux::encode_scp(g, image, options), clean);
  }
}

// --- HFE ------------------------------------------------------------------

uint8_t reversed(uint8_t byte) {
  uint8_t out = 0;
  // HFE stores the first cell in the lowest bit, the other way round from the tracks here: 0x01
  // becomes 0x80. Applying it twice gives the byte back, so it serves for reading either way.
  for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out | ((byte >> i & 1) << (7 - i)));
  return out;
}

// One side's bytes of a cylinder, as the track list and the interleave of
// 256-byte halves give them.
bytes hfe_side(const bytes& file, size_t cylinder, int head) {
  // The list starts at block 1 and has four bytes for a cylinder: the block where its data begins,
  // and a length in bytes that counts both sides together.
  uint16_t block = le16(file, 512 + 4 * cylinder);
  uint16_t length = le16(file, 512 + 4 * cylinder + 2);
  bytes side;
  // Each 512-byte block holds 256 bytes of side 0, then 256 of side 1. Byte 300 of head 1 lies at
  // 512 + 256 + 44 = 812 from the track's start.
  for (size_t i = 0; i < length / 2u; ++i) side.push_back(file[block * 512u + i / 256 * 512 + head * 256u + i % 256]);
  return side;
}

// The cells of a v3 stream (MSB first, as laid out), the opcodes taken out
// and noted.
struct v3_walk {
  bytes cells;
  uint32_t cell_count = 0;
  // Positions are counted in cells, not stream bytes, so an index that comes before the first cell
  // is noted as 0.
  std::vector<uint32_t> index_at;
  std::vector<uint8_t> bitrates;
};

v3_walk walk_v3(const bytes& side) {
  v3_walk out;
  auto put = [&](bool bit) {
    // A new byte is added when its first cell arrives, so the vector ends up as long as the cell
    // count needs, with zeros in the spare bits.
    if (out.cell_count % 8 == 0) out.cells.push_back(0);
    if (bit) set_cell(out.cells, out.cell_count);
    ++out.cell_count;
  };
  for (size_t i = 0; i < side.size(); ++i) {
    // Opcodes are recognised after the bit order is turned round. They cannot be confused with
    // track data: a top nibble of F would be four set cells in a row, and MFM has no two side by
    // side.
    uint8_t byte = reversed(side[i]);
    if (byte == 0xF1) {
      out.index_at.push_back(out.cell_count);
    } else if (byte == 0xF2) {
      // The operand is taken here so that it is not read as cells. A stream that breaks off after
      // an opcode makes at() throw instead of reading past the end.
      out.bitrates.push_back(reversed(side.at(++i)));
    } else if (byte == 0xF3) {
      int skip = reversed(side.at(++i));
      uint8_t next = reversed(side.at(++i));
      // Skips the first bits of the next byte and keeps the rest, which lets a track end within a
      // byte. For 166667 cells the last byte holds three, so a skip of 5 puts out bits 2, 1 and 0.
      for (int bit = 7 - skip; bit >= 0; --bit) put((next >> bit & 1) != 0);
    } else if ((byte & 0xF0) == 0xF0) {
      ADD_FAILURE() << "opcode " << int{byte} << " at " << i;
    } else {
      for (int bit = 7; bit >= 0; --bit) put((byte >> bit & 1) != 0);
    }
  }
  return out;
}

TEST(FluxHfe, Version1HeaderTrackListAndInterleavedSidesHoldEveryTracksCells) {
  for (uint64_t size : {163840ull, 368640ull, 737280ull, 1228800ull, 1474560ull}) {
    SCOPED_TRACE(size);
    pc_geometry g = geometry_of(size);
    bytes image = image_for(g);
    bytes file = mkflux::encode_hfe(g, image, {}, 1);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "HXCPICFE");
    EXPECT_EQ(file[8], 0);
    EXPECT_EQ(file[9], g.cylinders);
    EXPECT_EQ(file[10], g.heads);
    EXPECT_EQ(file[11], 0) << "ISO/IBM MFM";
    EXPECT_EQ(le16(file, 12), g.data_rate_kbps);
    EXPECT_EQ(le16(file, 14), g.rpm);
    EXPECT_EQ(file[16], g.data_rate_kbps == 500 ? 1 : 0);
    EXPECT_EQ(le16(file, 18), 1) << "track list in block 1";
    EXPECT_EQ(file.size() % 512, 0u);
    uint32_t cells = mkflux::cells_per_track(g);
    for (size_t c = 0; c < g.cylinders; ++c) {
      uint16_t block = le16(file, 512 + 4 * c);
      EXPECT_EQ(le16(file, 512 + 4 * c + 2), 2 * ((cells + 7) / 8)) << c;
      if (c > 0) {
        uint16_t before = le16(file, 512 + 4 * (c - 1));
        // A block carries 256 bytes of each side, so a side's length rounded up to 256 gives the
        // blocks to the next track. 12500 bytes a side take 49 blocks. The track before is used,
        // as its length sets where this one starts.
        EXPECT_EQ(block - before, (le16(file, 512 + 4 * (c - 1) + 2) / 2 + 255) / 256) << c;
      }
      for (int head = 0; head < g.heads; ++head) {
        bytes side = hfe_side(file, c, head);
        for (uint8_t& b : side) b = reversed(b);
        // The side is turned to the first-cell-high order and compared at its full length, so
        // padding counted in the track length would fail as well.
        ASSERT_EQ(side, clean_track(g, image, {static_cast<uint16_t>(c), static_cast<uint8_t>(head)}).cells)
            << c << "/" << head;
      }
    }
  }
}

TEST(FluxHfe, Version3PutsTheIndexAndBitRateInOpcodesAndEndsOnTheLastCell) {
  struct row {
    uint64_t size;
    double drift;
    bool no_index;
    uint8_t rate;  // the opcode's operand: 36 MHz / 2 / data rate
  };
  // The operand falls as the data rate rises: 18 MHz over 250 kbit/s is 72 and over 500 kbit/s is
  // 36. The 1.2M row covers a track ending within a byte, the 3 percent row changing rates, and
  // the last row a stream with no index opcode.
  const std::vector<row> rows = {
      {737280, 0, false, 72}, {1228800, 0, false, 36}, {1474560, 3, false, 36}, {368640, 0, true, 72}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    pc_geometry g = geometry_of(r.size);
    bytes image = image_for(g);
    flux_options options;
    options.drift_percent = r.drift;
    options.no_index = r.no_index;
    bytes file = mkflux::encode_hfe(g, image, options, 3);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "HXCHFEV3");
    EXPECT_EQ(file[8], 0);
    for (uint16_t c : {uint16_t{0}, static_cast<uint16_t>(g.cylinders - 1)}) {
      bytes side = hfe_side(file, c, 1);
      v3_walk walk = walk_v3(side);
      mkflux::mfm_track track = clean_track(g, image, {c, 1});
      EXPECT_EQ(walk.cell_count, track.cell_count) << "a 1.2M track ends within a byte";
      EXPECT_EQ(walk.cells, track.cells);
      // The index opcode must come before the first cell, so that cell 0 is the index, as it is in
      // the clean track.
      EXPECT_EQ(walk.index_at, r.no_index ? std::vector<uint32_t>{} : std::vector<uint32_t>{0});
      ASSERT_FALSE(walk.bitrates.empty());
      EXPECT_EQ(walk.bitrates.front(), r.rate);
      auto [low, high] = std::minmax_element(walk.bitrates.begin(), walk.bitrates.end());
      if (r.drift == 0) {
        EXPECT_EQ(walk.bitrates.size(), 1u);
      } else {
        EXPECT_GT(walk.bitrates.size(), 10u);
        // Three percent either way of 36 is 34.92 and 37.08, rounded to 35 and 37. More than ten
        // rate opcodes show that the width changes in steps round the track and not just once.
        EXPECT_EQ(*low, 35);
        EXPECT_EQ(*high, 37);
      }
    }
  }
}

TEST(FluxHfe, DamageLiesAndLosses) {
  pc_geometry g = geometry_of(737280);
  bytes image = image_for(g);
  flux_options options;
  options.damage.push_back({{2, 0}, 9, {}});
  // An HFE file holds a single turn, so naming revolution 1 and naming none both lead to a flipped
  // cell in the file.
  options.damage.push_back({{2, 1}, 3, {1}});
  options.unformatted_tracks = {{5, 0}};
  options.missing_tracks = {{6, 1}};
  options.misfiled = mkflux::misfiled_track{{7, 0}, {8, 0}};
  options.claimed_cylinders = 84;
  bytes file = mkflux::encode_hfe(g, image, options, 1);
  auto cells_of = [&](size_t c, int head) {
    bytes side = hfe_side(file, c, head);
    for (uint8_t& b : side) b = reversed(b);
    return side;
  };
  for (auto [place, sector] : {std::pair{track_place{2, 0}, 9}, std::pair{track_place{2, 1}, 3}}) {
    mkflux::mfm_track track = clean_track(g, image, place);
    uint32_t flipped = mkflux::damaged_cell(track.sectors[static_cast<size_t>(sector - 1)]);
    bytes expected = track.cells;
    expected[flipped / 8] = static_cast<uint8_t>(expected[flipped / 8] ^ 0x80 >> (flipped % 8));
    EXPECT_EQ(cells_of(place.cylinder, place.head), expected);
  }
  EXPECT_EQ(cells_of(5, 0), bytes(12500, 0)) << "no flux on an unformatted side";
  EXPECT_EQ(cells_of(5, 1), clean_track(g, image, {5, 1}).cells);
  // The track list has an entry for a cylinder, not for a side, so a missing side cannot be left
  // out while the other is there. It reads as 12500 zero bytes, just like an unformatted one.
  EXPECT_EQ(cells_of(6, 1), bytes(12500, 0));
  // The four bytes compared are the block and the length together, so cylinder 7 leads to exactly
  // the data of cylinder 8.
  EXPECT_EQ(le32(file, 512 + 4 * 7), le32(file, 512 + 4 * 8));
  EXPECT_EQ(file[9], 84);
  EXPECT_EQ(le32(file, 512 + 4 * 80), 0xFFFFFFFFu) << "the claimed cylinders have no entries";

  options = {};
  options.cut_to_bytes = 5000;
  EXPECT_EQ(mkflux::encode_hfe(g, image, options, 3).size(), 5000u);
}

TEST(FluxHfe, RefusesWhatItCannotHold) {
  pc_geometry ed = geometry_of(2949120);
  EXPECT_THROW(mkflux::encode_hfe(ed, image_for(ed), {}, 1), std::invalid_argument)
      << "a 2.88M track is longer than a track length of 16 bits";
  pc_geometry dd = geometry_of(368640);
  // A version other than 1 and 3 must be refused with an exception, not written as one of those.
  EXPECT_THROW(mkflux::encode_hfe(dd, image_for(dd), {}, 2), std::invalid_argument);
}

// --- KryoFlux ---------------------------------------------------------------

struct kf_index {
  // The position names the flux during which the index passed, the samples count from the flux
  // before it, and the counter runs on the slower index clock.
  uint32_t position, samples, counter;
};

struct kf_stream {
  std::vector<int64_t> flux;            // sample clocks of each transition
  std::vector<uint32_t> flux_position;  // stream position of each flux's first byte
  std::vector<kf_index> indexes;
  std::vector<std::string> texts;
  std::vector<uint32_t> info_positions;
  uint32_t end_position = 0, end_result = 0, stream_bytes = 0;
  bool eof = false;
  std::set<int> kinds;  // 1, 2, 3 (Flux1-3), 11 (Ovl16), 8-10 (Nop)
};

// Two counters run side by side: i moves through the file, and position counts only the stream's
// own bytes. Blocks that begin with 0x0D are left out of position, and since the indexes give
// their places in that count, advancing it over such a block would shift each later lookup.
kf_stream parse_kf(const bytes& f) {
  kf_stream s;
  uint32_t position = 0;
  int64_t carry = 0;
  uint32_t flux_start = 0;
  bool in_flux = false;
  size_t i = 0;
  auto flux = [&](int64_t value) {
    s.flux.push_back(carry + value);
    // A flux that began with overflows is placed at its first overflow byte, not at the byte that
    // closes it. Carry and flag are then cleared, so the next flux starts afresh.
    s.flux_position.push_back(in_flux ? flux_start : position);
    carry = 0;
    in_flux = false;
  };
  while (i < f.size() && !s.eof) {
    uint8_t h = f[i];
    if (h == 0x0D) {
      uint8_t type = f.at(i + 1);
      uint16_t size = le16(f, i + 2);
      if (type == 0x0D) {
        // The end block stops the parse before its size is used; anything behind it is not read.
        s.eof = true;
        break;
      }
      std::span<const uint8_t> d(f.data() + i + 4, size);
      if (type == 1) s.info_positions.push_back(le32(d, 0));
      if (type == 2) s.indexes.push_back({le32(d, 0), le32(d, 4), le32(d, 8)});
      if (type == 3) s.end_position = le32(d, 0), s.end_result = le32(d, 4);
      // The text is stored with a closing zero byte, which is left off.
      if (type == 4) s.texts.emplace_back(d.begin(), d.end() - 1);
      i += 4 + size;
      continue;
    }
    if (h <= 0x07) {
      s.kinds.insert(2);
      // The first byte holds the upper three bits: 0x01 followed by 0x20 is 256 + 32 = 288
      // samples.
      flux((h << 8) + f.at(i + 1));
      i += 2, position += 2;
    } else if (h >= 0x08 && h <= 0x0A) {
      s.kinds.insert(h);
      // The three kinds take 1, 2 and 3 bytes. They carry no time, but they do count in the stream
      // position.
      i += h - 7u, position += h - 7u;
    } else if (h == 0x0B) {
      s.kinds.insert(11);
      // Several overflows may come in a row, each adding 65536 samples. Only the first sets the
      // start, as the position must be that of the whole flux's first byte.
      if (!in_flux) flux_start = position, in_flux = true;
      carry += 0x10000;
      i += 1, position += 1;
    } else if (h == 0x0C) {
      s.kinds.insert(3);
      flux(be16(f, i + 1));
      i += 3, position += 3;
    } else {
      s.kinds.insert(1);
      flux(h);
      i += 1, position += 1;
    }
  }
  s.stream_bytes = position;
  return s;
}

// The sample clock at which an index passed: the flux before the one it
// names, plus the samples it counts from there.
int64_t index_moment(const kf_stream& s, const kf_index& index) {
  int64_t now = 0;
  // Sums the fluxes that lie before the named one. With three fluxes of 100 at positions 0, 1 and
  // 2, an index at position 2 with 40 samples passed at 200 + 40 = 240.
  for (size_t k = 0; k < s.flux.size() && s.flux_position[k] < index.position; ++k) now += s.flux[k];
  return now + index.samples;
}

std::string kf_name(track_place p) {
  char name[32];
  std::snprintf(name, sizeof name, "track%02u.%u.raw", unsigned{p.cylinder}, unsigned{p.head});
  return name;
}

TEST(FluxKryoflux, StreamsHoldTheClocksIndexesAndEveryRevolutionsCells) {
  for (uint64_t size : {184320ull, 737280ull, 1474560ull}) {
    SCOPED_TRACE(size);
    pc_geometry g = geometry_of(size);
    bytes image = image_for(g);
    flux_options options;
    options.revolutions = 2;
    options.damage.push_back({{1, 0}, 4, {2}});
    std::vector<mkflux::flux_file> files = mkflux::encode_kryoflux(g, image, options);
    ASSERT_EQ(files.size(), size_t{g.cylinders} * g.heads);
    double sck = mkflux::kryoflux_sample_clock_hz;
    // The stream description's clocks: sck 24027428.5714285, ick 3003428.5714285625.
    EXPECT_NEAR(sck, 24027428.5714285, 1e-6);
    EXPECT_NEAR(mkflux::kryoflux_index_clock_hz, 3003428.5714285625, 1e-6);
    double per_cell = mkflux::cell_seconds(g) * sck;
    for (const auto& file : files) {
      SCOPED_TRACE(file.name);
      kf_stream s = parse_kf(file.bytes);
      EXPECT_TRUE(s.eof);
      // The position that the stream claims for its end must match the count kept by the parser,
      // so a block wrongly counted or left out shows here.
      EXPECT_EQ(s.end_position, s.stream_bytes);
      EXPECT_EQ(s.end_result, 0u);
      bool clocks = false;
      // Both clocks must stand in the same text block; finding one in each of two blocks would not
      // do.
      for (const auto& text : s.texts) clocks |= text.find("sck=24027428.5714285") != std::string::npos &&
                                                 text.find("ick=3003428.5714285625") != std::string::npos;
      EXPECT_TRUE(clocks);
      EXPECT_TRUE(s.kinds.count(8) && s.kinds.count(9) && s.kinds.count(10)) << "Nop blocks to skip";
      EXPECT_GE(s.info_positions.size(), 2u);
      ASSERT_EQ(s.indexes.size(), 3u) << "two revolutions lie between three indexes";
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::find(s.flux_position.begin(), s.flux_position.end(), s.indexes[k].position) !=
                    s.flux_position.end())
            << "an index names a flux";
        if (k > 0) {
          double turn = static_cast<double>(index_moment(s, s.indexes[k]) - index_moment(s, s.indexes[k - 1]));
          EXPECT_NEAR(turn, mkflux::revolution_seconds(g) * sck, 2.0);
          // The index clock runs at an eighth of the sample clock, so a turn measured by it is the
          // same time in units eight times as long.
          EXPECT_NEAR(s.indexes[k].counter - s.indexes[k - 1].counter, mkflux::revolution_seconds(g) * sck / 8, 2.0);
        }
      }
    }
    // The cells of each revolution, counted from its index.
    for (track_place place : {track_place{1, 0}, track_place{static_cast<uint16_t>(g.cylinders - 1), 0}}) {
      auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == kf_name(place); });
      ASSERT_NE(file, files.end());
      kf_stream s = parse_kf(file->bytes);
      mkflux::mfm_track track = clean_track(g, image, place);
      for (int rev = 0; rev < 2; ++rev) {
        int64_t from = index_moment(s, s.indexes[static_cast<size_t>(rev)]);
        int64_t to = index_moment(s, s.indexes[static_cast<size_t>(rev) + 1]);
        std::vector<int64_t> moments;
        int64_t now = 0;
        for (int64_t value : s.flux) {
          now += value;
          // The interval takes in its start and leaves out its end, so a transition is never
          // counted in two revolutions. Flux before the first index and after the last falls
          // outside both.
          if (now >= from && now < to) moments.push_back(now - from);
        }
        bytes expected = track.cells;
        // The damage was asked for in revolution 2, which is index 1 here. The first turn of the
        // same track and the last cylinder's track must come back clean.
        if (place == track_place{1, 0} && rev == 1) {
          uint32_t flipped = mkflux::damaged_cell(track.sectors[3]);
          expected[flipped / 8] = static_cast<uint8_t>(expected[flipped / 8] ^ 0x80 >> (flipped % 8));
        }
        EXPECT_EQ(cells_of_moments(moments, per_cell, track.cell_count), expected) << rev;
      }
    }
  }
}

TEST(FluxKryoflux, LiesAndLossesAreWhereTheyWereAskedFor) {
  pc_geometry g = geometry_of(368640);
  bytes image = image_for(g);
  flux_options options;
  options.missing_tracks = {{3, 1}};
  options.unformatted_tracks = {{4, 0}};
  options.misfiled = mkflux::misfiled_track{{5, 0}, {6, 1}};
  options.cut_to_bytes = 3000;
  options.cut_track = {7, 1};
  std::map<std::string, bytes> files;
  for (auto& f : mkflux::encode_kryoflux(g, image, options)) files[f.name] = f.bytes;
  // Eighty tracks less the missing one. The count comes before the lookups with [], which would
  // add an empty entry for a name that is not there.
  EXPECT_EQ(files.size(), 79u);
  EXPECT_FALSE(files.count("track03.1.raw"));
  EXPECT_TRUE(files.count("track03.0.raw"));
  EXPECT_EQ(files["track07.1.raw"].size(), 3000u);
  // In a set of files the name is what says which track it is, so a misfiled track means one file
  // with the contents of another.
  EXPECT_EQ(files["track05.0.raw"], files["track06.1.raw"]);

  kf_stream blank = parse_kf(files["track04.0.raw"]);
  EXPECT_TRUE(blank.kinds.count(11)) << "Ovl16 for intervals past 65535 samples";
  EXPECT_TRUE(blank.kinds.count(2) || blank.kinds.count(3));
  EXPECT_LT(blank.flux.size(), 200u);
  // One revolution, the default, lies between two indexes.
  EXPECT_EQ(blank.indexes.size(), 2u);
  for (const auto& index : blank.indexes)
    EXPECT_TRUE(std::find(blank.flux_position.begin(), blank.flux_position.end(), index.position) !=
                blank.flux_position.end())
        << "an index in an overflowing flux names its first byte";

  options = {};
  options.no_index = true;
  options.revolutions = 3;
  for (const auto& f : mkflux::encode_kryoflux(g, image, options)) {
    kf_stream s = parse_kf(f.bytes);
    EXPECT_TRUE(s.indexes.empty()) << f.name;
    EXPECT_TRUE(s.eof);
    // The stream runs for 3 + 1/8 + 1/16 turns, so it starts and ends away from the index. At 0.2
    // s a turn that is 0.6375 s, about 15317486 samples; the tolerance of ten 2 µs cells is some
    // 480.
    EXPECT_NEAR(static_cast<double>(std::accumulate(s.flux.begin(), s.flux.end(), int64_t{0})),
                (3 + 1.0 / 8 + 1.0 / 16) * 0.2 * mkflux::kryoflux_sample_clock_hz, 10 * 2e-6 * mkflux::kryoflux_sample_clock_hz)
        << "from the stream's start to its last flux, a few cells short of its end";
  }
}

// --- Options and the command ------------------------------------------------

TEST(FluxOptions, OutOfRangeOrOffTheDiskIsRefused) {
  pc_geometry g = geometry_of(737280);
  bytes image = image_for(g);
  struct row {
    const char* name;
    std::function<void(flux_options&)> ask;
  };
  // The rows sit just past a limit or off the disk. Sectors and revolutions count from 1, and
  // cylinders and heads from 0, which is why sector 0, cylinder 80 and head 2 are each refused.
  const std::vector<row> rows = {
      {"no revolutions", [](flux_options& o) { o.revolutions = 0; }},
      {"six revolutions", [](flux_options& o) { o.revolutions = 6; }},
      {"jitter past a cell's share", [](flux_options& o) { o.jitter_percent = 45; }},
      {"negative jitter", [](flux_options& o) { o.jitter_percent = -1; }},
      {"drift too wide", [](flux_options& o) { o.drift_percent = 25; }},
      {"damage to sector 10 of 9", [](flux_options& o) { o.damage.push_back({{0, 0}, 10, {}}); }},
      {"damage to sector 0", [](flux_options& o) { o.damage.push_back({{0, 0}, 0, {}}); }},
      {"damage in revolution 2 of 1", [](flux_options& o) { o.damage.push_back({{0, 0}, 1, {2}}); }},
      {"damage on cylinder 80", [](flux_options& o) { o.damage.push_back({{80, 0}, 1, {}}); }},
      {"missing head 2", [](flux_options& o) { o.missing_tracks = {{0, 2}}; }},
      {"misfiled to cylinder 90", [](flux_options& o) { o.misfiled = mkflux::misfiled_track{{0, 0}, {90, 0}}; }},
  };
  for (const auto& r : rows) {
    flux_options options;
    r.ask(options);
    // Each format must refuse the same options, so that none of them accepts what another turns
    // down.
    for (auto format : {mkflux::flux_format::scp, mkflux::flux_format::hfe_v3, mkflux::flux_format::kryoflux})
      EXPECT_THROW(mkflux::encode_flux(format, g, image, options), std::invalid_argument) << r.name;
  }
  // One sector short of the geometry: an image that does not fill the disk is refused, not padded.
  EXPECT_THROW(mkflux::encode_scp(g, bytes(image.begin(), image.end() - 512), {}), std::invalid_argument);
}

TEST(MkfluxCommand, WritesWhatTheLibraryWritesFromAnMformatImage) {
  // The skip comes first, so a machine without the tool runs no part of this test.
  if (!fixture_tools::found(fixture_tools::mformat)) GTEST_SKIP() << "mformat not found (Debian: mtools)";
  scratch_dir dir;
  std::string img = dir / "disk.img";
  ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mformat, "-C -f 720 -i " + fixture_tools::quoted(img) + " ::"));
  std::ifstream in(img, std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 737280u);
  pc_geometry g = geometry_of(image.size());

  const std::string tool = fixture_tools::quoted(QUOBRANT_MKFLUX_PATH);
  // The damage argument reads cylinder, head and sector, then the revolution after the colon. It
  // matches the {{0, 0}, 1, {2}} pushed below, and the other options must agree too, as the files
  // are compared byte for byte.
  auto result = fixture_tools::run_command(tool + " --revolutions 2 --jitter 5 --seed 3 --damage 0/0/1:2 " +
                                           fixture_tools::quoted(img) + " " + fixture_tools::quoted(dir / "d.scp"));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  flux_options options;
  options.revolutions = 2;
  options.jitter_percent = 5;
  options.seed = 3;
  options.damage.push_back({{0, 0}, 1, {2}});
  std::ifstream written(dir / "d.scp", std::ios::binary);
  EXPECT_EQ(bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>()),
            mkflux::encode_scp(g, image, options));

  // The boot sector that mformat wrote is sector 1's data on track 0/0.
  mkflux::mfm_track track = clean_track(g, image, {0, 0});
  // A boot sector ends in 55 AA at bytes 510 and 511. Sixteen cells to a byte put them 510 * 16 =
  // 8160 cells into the sector's data.
  EXPECT_EQ(data_of(track.cells, track.sectors[0].data + 510 * 16, 2), (bytes{0x55, 0xAA}));

  result = fixture_tools::run_command(tool + " --format kryoflux --no-index " + fixture_tools::quoted(img) + " " +
                                      fixture_tools::quoted(dir / "kf"));
  ASSERT_EQ(result.status, 0) << result.output;
  // One file for each side of 80 cylinders; any stray file in the directory would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "kf"), std::filesystem::directory_iterator{}),
            160);

  struct bad {
    std::string arguments;
    const char* says;
  };
  // Each message must name what was wrong. The last row hands over the SCP file written above,
  // whose size matches no floppy, and the x.dat row has an ending from which no format can be
  // told.
  const std::vector<bad> bads = {
      {"--revolutions 9 " + fixture_tools::quoted(img) + " x.scp", "revolutions"},
      {fixture_tools::quoted(img) + " x.dat", "--format"},
      {"--damage 0/0 " + fixture_tools::quoted(img) + " x.scp", "--damage"},
      {"--misfile 0/0 " + fixture_tools::quoted(img) + " x.scp", "--misfile"},
      {"--frobnicate " + fixture_tools::quoted(img) + " x.scp", "unknown option"},
      {fixture_tools::quoted(dir / "d.scp") + " x.scp", "no PC floppy's size"},
  };
  for (const auto& b : bads) {
    // The output names are relative, so the command runs in the scratch directory and a file
    // written by mistake lands there.
    auto r = fixture_tools::run_command("cd " + fixture_tools::quoted(dir.path().string()) + " && " + tool + " " +
                                        b.arguments);
    EXPECT_NE(r.status, 0) << b.arguments;
    EXPECT_NE(r.output.find(b.says), std::string::npos) << r.output;
  }
}

}  // namespace
