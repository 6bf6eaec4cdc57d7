// Geometry of PC floppies, the controller's CRC, and the IBM MFM and FM tracks.

#include <array>
#include <cmath>
#include <stdexcept>

#include "flux_writer.h"

namespace mkflux {

namespace {

// Turns a geometry and one track's sector bytes into the packed cells of a single revolution, in
// MFM or FM. The size table supplies the geometry, and the timing functions derive the cell count
// that both encoders must fill. Each encoder appends bytes through its writer, notes where every
// sector's marks and data begin, pads with gap bytes and hands the track to end_track to be
// trimmed. Every byte takes 16 cells in both encodings. The MFM writer carries the last data bit
// from byte to byte, so its calls must follow the order on the disk.
struct sized_geometry {
  uint64_t image_bytes;
  pc_geometry geometry;
};

// Gap 3 is the one FORMAT writes (the format gap), not the shorter gap the
// controller is given to read and write.
constexpr std::array<sized_geometry, 8> pc_geometries{{
    {163840, {40, 1, 8, 250, 300, 0x50}},
    {184320, {40, 1, 9, 250, 300, 0x50}},
    {327680, {40, 2, 8, 250, 300, 0x50}},
    {368640, {40, 2, 9, 250, 300, 0x50}},
    {737280, {80, 2, 9, 250, 300, 0x50}},
    {1228800, {80, 2, 15, 500, 360, 0x54}},
    {1474560, {80, 2, 18, 500, 300, 0x6C}},
    {2949120, {80, 2, 36, 1000, 300, 0x53}},
}};

// Counts are in bytes. With 9 sectors and a gap 3 of 80, the track takes 146 bytes before the
// first sector and 654 for each, 6032 in all, which leaves 218 of the 6250 in a 100000-cell
// revolution for gap 4b.
constexpr uint32_t gap4a_bytes = 80;
constexpr uint32_t sync_bytes = 12;
constexpr uint32_t gap1_bytes = 50;
constexpr uint32_t gap2_bytes = 22;
constexpr uint8_t gap_byte = 0x4E;
// A1 and C2 with one clock cell left out: no data can make these cells,
// which is how the controller finds a mark.
constexpr uint16_t sync_a1_cells = 0x4489;
// The table would give 44A9 for A1 and 52A4 for C2. Both bytes begin with a set data bit, whose
// clock is clear whatever came before, so one word serves after either bit.
constexpr uint16_t sync_c2_cells = 0x5224;

// The 16 cells of each byte, after a clear or a set data bit: each data
// bit is preceded by a clock cell that is set only between two zero bits.
struct mfm_words {
  // Indexed by the data bit before the byte, then by the byte.
  std::array<std::array<uint16_t, 256>, 2> after{};
  constexpr mfm_words() {
    for (int previous = 0; previous < 2; ++previous) {
      for (int byte = 0; byte < 256; ++byte) {
        bool last = previous != 0;
        uint16_t word = 0;
        for (int bit = 7; bit >= 0; --bit) {
          bool data = (byte >> bit & 1) != 0;
          // For 4E after a clear bit the pairs are 10 01 00 10 01 01 01 00, or 9254; after a set
          // bit the first clock goes and the word is 1254.
          bool clock = !last && !data;
          word = static_cast<uint16_t>(word << 2 | (clock ? 2 : 0) | (data ? 1 : 0));
          last = data;
        }
        after[static_cast<size_t>(previous)][static_cast<size_t>(byte)] = word;
      }
    }
  }
};
constexpr mfm_words mfm_table;

// Appends MFM cells two bytes at a time.
class mfm_writer {
 public:
  // Keeps a reference, so the vector must outlive the writer. It must also start empty, because
  // cell_count is taken from its size.
  explicit mfm_writer(std::vector<uint8_t>& cells) : cells_(cells) {}

  void put(uint8_t byte) {
    put_cells(mfm_table.after[previous_data_ ? 1 : 0][byte]);
    // Bit 0 goes out last, so it decides the first clock of the next byte.
    previous_data_ = (byte & 1) != 0;
  }
  void put(uint8_t byte, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) put(byte);
  }
  void put_a1_sync() {
    put_cells(sync_a1_cells);
    // Marks bypass the table, so the last data bit is set by hand: A1 ends in a one, C2 in a zero.
    previous_data_ = true;
  }
  void put_c2_sync() {
    put_cells(sync_c2_cells);
    previous_data_ = false;
  }
  uint32_t cell_count() const { return static_cast<uint32_t>(cells_.size() * 8); }

 private:
  void put_cells(uint16_t word) {
    // High byte first keeps the earliest cell in the most significant bit.
    cells_.push_back(static_cast<uint8_t>(word >> 8));
    cells_.push_back(static_cast<uint8_t>(word));
  }
  std::vector<uint8_t>& cells_;
  bool previous_data_ = false;
};

void put_field(mfm_writer& out, std::span<const uint8_t> field) {
  for (uint8_t byte : field) out.put(byte);
}

// The ID field's N, where the size is 128 << N: 512 gives 2.
uint32_t sector_size_code(uint32_t bytes) {
  uint32_t code = 0;
  while ((128u << code) < bytes) ++code;
  return code;
}

// FM: each data bit after a clock cell that is always set, but in a mark,
// whose clock is C7h (D7h for the index mark): cells no data can make.
uint16_t fm_cells(uint8_t byte, uint8_t clock = 0xFF) {
  uint16_t word = 0;
  // FE with clock C7 gives F57E; FB with the same clock gives F56F.
  for (int bit = 7; bit >= 0; --bit) word = static_cast<uint16_t>(word << 2 | (clock >> bit & 1) << 1 | (byte >> bit & 1));
  return word;
}

// Needs no memory of the previous bit, as an FM clock does not depend on the data around it.
class fm_writer {
 public:
  explicit fm_writer(std::vector<uint8_t>& cells) : cells_(cells) {}
  void put(uint8_t byte, uint8_t clock = 0xFF) {
    const uint16_t word = fm_cells(byte, clock);
    cells_.push_back(static_cast<uint8_t>(word >> 8));
    cells_.push_back(static_cast<uint8_t>(word));
  }
  void put_many(uint8_t byte, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) put(byte);
  }
  uint32_t cell_count() const { return static_cast<uint32_t>(cells_.size() * 8); }

 private:
  std::vector<uint8_t>& cells_;
};

// The IBM FM track's gaps (of FFh) and its syncs of 00h.
constexpr uint32_t fm_gap4a_bytes = 40, fm_sync_bytes = 6, fm_gap1_bytes = 26, fm_gap2_bytes = 11;
constexpr uint8_t fm_gap_byte = 0xFF, fm_mark_clock = 0xC7, fm_index_clock = 0xD7;

// The revolution ends where it ends, not on a byte: drops the cells past it.
void end_track(mfm_track& track) {
  // The encoders write whole 16-cell words and may pass the end. A 1.2M track has 166667 cells:
  // 20834 bytes are kept, and the 5 spare low bits of the last are cleared.
  track.cells.resize((track.cell_count + 7) / 8);
  if (auto spare = static_cast<uint32_t>(track.cells.size() * 8 - track.cell_count); spare != 0)
    track.cells.back() = static_cast<uint8_t>(track.cells.back() & (0xFF << spare));
}

}  // namespace

std::optional<pc_geometry> geometry_of_size(uint64_t image_bytes) {
  for (const auto& row : pc_geometries)
    if (row.image_bytes == image_bytes) return row.geometry;
  return std::nullopt;
}

std::optional<pc_geometry> in_360_rpm_drive(const pc_geometry& geometry) {
  if (geometry.data_rate_kbps != 250 || geometry.rpm != 300) return std::nullopt;
  // The cell count stays 100000, since rate and speed both rise by a fifth; only the length of a
  // cell changes, from 2 to about 1.67 microseconds.
  pc_geometry faster = geometry;
  faster.data_rate_kbps = 300;
  faster.rpm = 360;
  return faster;
}

uint32_t cells_per_track(const pc_geometry& geometry) {
  // Two cells per data bit. The rpm must not be zero. At 500 kbit/s and 360 rpm the quotient is
  // 166666.67, rounded to 166667.
  double cells = 2.0 * geometry.data_rate_kbps * 1000.0 * 60.0 / geometry.rpm;
  return static_cast<uint32_t>(std::lround(cells));
}

double cell_seconds(const pc_geometry& geometry) { return 1.0 / (2.0 * geometry.data_rate_kbps * 1000.0); }

// Built from the rounded cell count rather than from 60 / rpm, so that whole cells fill the
// revolution exactly.
double revolution_seconds(const pc_geometry& geometry) { return cells_per_track(geometry) * cell_seconds(geometry); }

uint16_t crc16_ccitt(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t byte : bytes) {
    // Passing an earlier result as crc continues the sum, so a field can be summed in pieces.
    crc = static_cast<uint16_t>(crc ^ byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Skips 256 data bytes of 16 cells, then the four pairs of bits 7 to 4, then the clock of bit 3:
// 4096 + 8 + 1 = 4105 cells past the start of the data.
uint32_t damaged_cell(const sector_cells& sector) { return sector.data + 256 * 16 + (7 - 3) * 2 + 1; }

mfm_track encode_mfm_track(const pc_geometry& geometry, track_place place, std::span<const uint8_t> track_bytes) {
  // The sector subspans below rely on this size.
  if (track_bytes.size() != size_t{geometry.sectors} * sector_bytes)
    throw std::invalid_argument("a track's bytes are not its sectors");
  mfm_track track;
  track.cell_count = cells_per_track(geometry);
  // Two bytes more leave room for the last word when it runs past the end of the revolution.
  track.cells.reserve(track.cell_count / 8 + 2);
  mfm_writer out(track.cells);

  out.put(gap_byte, gap4a_bytes);
  out.put(0x00, sync_bytes);
  for (int i = 0; i < 3; ++i) out.put_c2_sync();
  out.put(0xFC);
  out.put(gap_byte, gap1_bytes);

  for (uint8_t r = 1; r <= geometry.sectors; ++r) {
    sector_cells where;
    where.sector = r;
    out.put(0x00, sync_bytes);
    where.id_mark = out.cell_count();
    // Holds the three A1 bytes because the CRC covers them; they are written as sync cells, and
    // only the rest goes through the table.
    std::array<uint8_t, 8> id{0xA1,
                              0xA1,
                              0xA1,
                              0xFE,
                              static_cast<uint8_t>(place.cylinder),
                              place.head,
                              r,
                              static_cast<uint8_t>(sector_size_code(sector_bytes))};
    for (int i = 0; i < 3; ++i) out.put_a1_sync();
    put_field(out, std::span(id).subspan(3));
    uint16_t id_crc = crc16_ccitt(id);
    out.put(static_cast<uint8_t>(id_crc >> 8));
    out.put(static_cast<uint8_t>(id_crc));
    out.put(gap_byte, gap2_bytes);

    out.put(0x00, sync_bytes);
    where.data_mark = out.cell_count();
    const std::array<uint8_t, 4> mark{0xA1, 0xA1, 0xA1, 0xFB};
    for (int i = 0; i < 3; ++i) out.put_a1_sync();
    out.put(mark[3]);
    where.data = out.cell_count();
    auto data = track_bytes.subspan(size_t{r - 1u} * sector_bytes, sector_bytes);
    put_field(out, data);
    // The sum runs over the mark first and goes on into the data, without copying the two
    // together.
    uint16_t data_crc = crc16_ccitt(data, crc16_ccitt(mark));
    out.put(static_cast<uint8_t>(data_crc >> 8));
    out.put(static_cast<uint8_t>(data_crc));
    out.put(gap_byte, geometry.gap3);
    track.sectors.push_back(where);
  }
  // Must come before the padding: end_track would otherwise cut off sector cells unnoticed.
  if (out.cell_count() > track.cell_count) throw std::invalid_argument("the sectors do not fit the track");
  while (out.cell_count() < track.cell_count) out.put(gap_byte);
  end_track(track);
  return track;
}

mfm_track encode_fm_track(const pc_geometry& geometry, track_place place, std::span<const uint8_t> track_bytes) {
  if (track_bytes.size() != size_t{geometry.sectors} * sector_bytes)
    throw std::invalid_argument("a track's bytes are not its sectors");
  mfm_track track;
  track.cell_count = cells_per_track(geometry);
  track.cells.reserve(track.cell_count / 8 + 2);
  fm_writer out(track.cells);

  out.put_many(fm_gap_byte, fm_gap4a_bytes);
  out.put_many(0x00, fm_sync_bytes);
  out.put(0xFC, fm_index_clock);
  out.put_many(fm_gap_byte, fm_gap1_bytes);
  for (uint8_t r = 1; r <= geometry.sectors; ++r) {
    sector_cells where;
    where.sector = r;
    out.put_many(0x00, fm_sync_bytes);
    where.id_mark = out.cell_count();
    // FM has no A1 bytes, so the CRC starts at the mark itself.
    const std::array<uint8_t, 5> id{0xFE, static_cast<uint8_t>(place.cylinder), place.head, r,
                                    static_cast<uint8_t>(sector_size_code(sector_bytes))};
    // Only the mark takes the special clock; the rest of the field has every clock set.
    out.put(id[0], fm_mark_clock);
    for (size_t n = 1; n < id.size(); ++n) out.put(id[n]);
    const uint16_t id_crc = crc16_ccitt(id);
    out.put(static_cast<uint8_t>(id_crc >> 8));
    out.put(static_cast<uint8_t>(id_crc));
    out.put_many(fm_gap_byte, fm_gap2_bytes);

    out.put_many(0x00, fm_sync_bytes);
    where.data_mark = out.cell_count();
    const std::array<uint8_t, 1> mark{0xFB};
    out.put(mark[0], fm_mark_clock);
    where.data = out.cell_count();
    const auto data = track_bytes.subspan(size_t{r - 1u} * sector_bytes, sector_bytes);
    for (const uint8_t byte : data) out.put(byte);
    const uint16_t data_crc = crc16_ccitt(data, crc16_ccitt(mark));
    out.put(static_cast<uint8_t>(data_crc >> 8));
    out.put(static_cast<uint8_t>(data_crc));
    // The same count as in MFM, but of FF. Nine sectors with a gap of 80 take 5698 of the 6250
    // bytes.
    out.put_many(fm_gap_byte, geometry.gap3);
    track.sectors.push_back(where);
  }
  if (out.cell_count() > track.cell_count) throw std::invalid_argument("the sectors do not fit the track");
  while (out.cell_count() < track.cell_count) out.put(fm_gap_byte);
  end_track(track);
  return track;
}

}  // namespace mkflux
