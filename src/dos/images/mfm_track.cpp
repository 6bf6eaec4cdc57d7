// The sectors of a track's cells (mfm_track.h).
#include "dos/images/mfm_track.h"

#include <array>

namespace {

constexpr uint16_t mfm_sync = 0x4489;  // A1h without the clock between its bits 4 and 5
constexpr uint16_t fm_id_mark = 0xF57E, fm_data_mark = 0xF56F, fm_deleted_mark = 0xF56A;
constexpr uint8_t id_mark = 0xFE, data_mark = 0xFB, deleted_mark = 0xF8, sync_byte = 0xA1;
// How far after an ID its data mark may come, in bytes: the gap after an
// ID is 22 bytes of 4Eh and 12 of 00h on a PC's format; a controller gives
// up some way past.
constexpr size_t most_gap_bytes = 64;

std::array<uint16_t, 256> crc_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
    table[byte] = crc;
  }
  return table;
}

const std::array<uint16_t, 256> crc_of_byte = crc_table();

// Reads the track's cells from a position: 16 at a time, as a byte with
// its clocks.
class cell_cursor {
 public:
  explicit cell_cursor(const flux_cells& cells) : cells_(cells) {}

  bool has(size_t at, size_t cells) const { return at + cells <= cells_.count; }
  // The 16 cells from at; has(at, 16) must hold.
  uint16_t word(size_t at) const {
    const uint8_t* bytes = cells_.bytes.data() + (at >> 3);
    const uint32_t three = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
    return static_cast<uint16_t>(three >> (8 - (at & 7)));
  }
  // The data bits of 16 cells (the second of each pair).
  static uint8_t data_of(uint16_t word) {
    uint8_t byte = 0;
    for (int bit = 7; bit >= 0; --bit) byte = static_cast<uint8_t>(byte << 1 | (word >> (bit * 2) & 1));
    return byte;
  }
  // Bytes from at into out: false when the cells end first.
  bool bytes(size_t at, std::span<uint8_t> out) const {
    if (!has(at, out.size() * 16 + 8)) return false;
    for (uint8_t& byte : out) {
      byte = data_of(word(at));
      at += 16;
    }
    return true;
  }

 private:
  const flux_cells& cells_;
};

// A mark found: which, and the cell after it.
struct mark {
  uint8_t byte = 0;
  size_t after = 0;
};

// The next mark at or after from (before limit): MFM's three syncs and the
// mark byte after them, or FM's mark with its clock. false when none.
bool next_mark(const cell_cursor& cursor, track_encoding encoding, size_t from, size_t limit, mark* found) {
  // A window of the cells, one more each step; the bytes are read from
  // the packed cells a byte at a time.
  if (!cursor.has(from, 40)) return false;
  uint32_t window = 0;
  size_t at = from;
  for (int n = 0; n < 15; ++n) window = window << 1 | (cursor.word(at + static_cast<size_t>(n)) >> 15);
  at += 15;
  for (; at < limit && cursor.has(at, 24); ++at) {
    window = window << 1 | (cursor.word(at) >> 15);
    const auto last = static_cast<uint16_t>(window);
    const size_t after = at + 1;
    if (encoding == track_encoding::mfm) {
      if (last != mfm_sync || !cursor.has(after, 56)) continue;
      if (cursor.word(after) != mfm_sync || cursor.word(after + 16) != mfm_sync) continue;
      *found = {cell_cursor::data_of(cursor.word(after + 32)), after + 48};
      return true;
    }
    if (last == fm_id_mark || last == fm_data_mark || last == fm_deleted_mark) {
      *found = {cell_cursor::data_of(last), after};
      return true;
    }
  }
  return false;
}

// The CRC of a field: MFM's includes its three syncs.
uint16_t field_crc(track_encoding encoding, uint8_t mark_byte, std::span<const uint8_t> field) {
  uint16_t crc = 0xFFFF;
  if (encoding == track_encoding::mfm) {
    constexpr std::array<uint8_t, 3> syncs{sync_byte, sync_byte, sync_byte};
    crc = crc16_ccitt(syncs, crc);
  }
  const std::array<uint8_t, 1> marked{mark_byte};
  return crc16_ccitt(field, crc16_ccitt(marked, crc));
}

// The data field after an ID, if one follows within the gap.
void read_data_field(const cell_cursor& cursor, track_encoding encoding, size_t from, track_sector& sector,
                     decoded_track& out) {
  mark data{};
  if (!next_mark(cursor, encoding, from, from + most_gap_bytes * 16, &data)) return;
  if (data.byte != data_mark && data.byte != deleted_mark) return;
  if (sector.size_code > track_largest_size_code) return;
  const size_t size = size_t{128} << sector.size_code;
  const size_t at = out.data.size();
  out.data.resize(at + size + 2);
  const std::span<uint8_t> field(out.data.data() + at, size + 2);
  if (!cursor.bytes(data.after, field)) {
    out.data.resize(at);
    return;
  }
  sector.has_data = true;
  sector.deleted = data.byte == deleted_mark;
  sector.data_at = static_cast<uint32_t>(at);
  const uint16_t stored = static_cast<uint16_t>(field[size] << 8 | field[size + 1]);
  sector.data_holds = field_crc(encoding, data.byte, field.first(size)) == stored;
  out.data.resize(at + size);
}

}  // namespace

uint16_t crc16_ccitt(std::span<const uint8_t> bytes, uint16_t crc) {
  for (const uint8_t byte : bytes) crc = static_cast<uint16_t>(crc << 8 ^ crc_of_byte[(crc >> 8 ^ byte) & 0xFF]);
  return crc;
}

void decode_track_cells(const flux_cells& cells, track_encoding encoding, decoded_track& out) {
  out.clear();
  const cell_cursor cursor(cells);
  // A revolution holds at most a few dozen sectors; a track of marks
  // (damage, or a hostile file) stops here, not at the memory's end.
  constexpr size_t most_sectors = 256;
  size_t at = 0;
  mark found{};
  while (out.sectors.size() < most_sectors && next_mark(cursor, encoding, at, cells.count, &found)) {
    at = found.after;
    if (found.byte != id_mark) continue;
    std::array<uint8_t, 6> id{};
    if (!cursor.bytes(found.after, id)) break;
    track_sector sector;
    sector.cylinder = id[0];
    sector.head = id[1];
    sector.number = id[2];
    sector.size_code = id[3];
    sector.id_holds = field_crc(encoding, id_mark, std::span(id).first(4)) == static_cast<uint16_t>(id[4] << 8 | id[5]);
    at = found.after + id.size() * 16;
    if (sector.id_holds) read_data_field(cursor, encoding, at, sector, out);
    out.sectors.push_back(sector);
  }
}
