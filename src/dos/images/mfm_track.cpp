// The sectors of a track's cells (mfm_track.h).
#include "dos/images/mfm_track.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>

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

// The data bits of a byte of cells (its bits 6, 4, 2 and 0), as four.
constexpr std::array<uint8_t, 256> data_bits_table() {
  std::array<uint8_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte)
    table[byte] = static_cast<uint8_t>((byte >> 3 & 8) | (byte >> 2 & 4) | (byte >> 1 & 2) | (byte & 1));
  return table;
}

constexpr std::array<uint8_t, 256> data_bits_of_byte = data_bits_table();

// For each byte of cells, the offsets (bit n: n cells into the byte
// before) at which a mark's 16 cells have that byte as their middle one:
// the search looks at the whole 16 cells only where the byte fits, a few
// in a hundred of a track's bytes, rather than at every cell.
constexpr std::array<uint8_t, 256> middle_bytes_of(std::initializer_list<uint16_t> marks) {
  std::array<uint8_t, 256> table{};
  for (const uint16_t pattern : marks)
    for (uint32_t shift = 0; shift < 8; ++shift) table[pattern >> shift & 0xFF] |= static_cast<uint8_t>(1u << shift);
  return table;
}

constexpr std::array<uint8_t, 256> mfm_middle_bytes = middle_bytes_of({mfm_sync});
constexpr std::array<uint8_t, 256> fm_middle_bytes = middle_bytes_of({fm_id_mark, fm_data_mark, fm_deleted_mark});

// Reads the track's cells from a position: 16 at a time, as a byte with
// its clocks.
class cell_cursor {
 public:
  explicit cell_cursor(const flux_cells& cells) : cells_(cells) {}

  bool has(size_t at, size_t cells) const { return at + cells <= cells_.count; }
  size_t count() const { return cells_.count; }
  // The 16 cells from at; has(at, 16) must hold.
  uint16_t word(size_t at) const {
    const uint8_t* bytes = cells_.bytes.data() + (at >> 3);
    const uint32_t three = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
    return static_cast<uint16_t>(three >> (8 - (at & 7)));
  }
  // The data bits of 16 cells (the second of each pair).
  static uint8_t data_of(uint16_t word) {
    return static_cast<uint8_t>(data_bits_of_byte[word >> 8] << 4 | data_bits_of_byte[word & 0xFF]);
  }
  const uint8_t* packed() const { return cells_.bytes.data(); }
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

// The next mark at or after from (its first cell before limit - 15):
// MFM's three syncs and the mark byte after them, or FM's mark with its
// clock. false when none.
bool next_mark(const cell_cursor& cursor, track_encoding encoding, size_t from, size_t limit, mark* found) {
  if (!cursor.has(from, 40)) return false;
  // The cells a mark may start at: it and what follows it must lie inside
  // the track's cells.
  const size_t stop = std::min(limit >= 15 ? limit - 15 : 0, cursor.count() - 38);
  const std::array<uint8_t, 256>& middle = encoding == track_encoding::mfm ? mfm_middle_bytes : fm_middle_bytes;
  const uint8_t* bytes = cursor.packed();
  for (size_t byte = from >> 3; byte * 8 < stop; ++byte) {
    uint32_t shifts = middle[bytes[byte + 1]];
    if (shifts == 0) continue;
    if (byte == from >> 3) shifts &= ~((1u << (from & 7)) - 1);
    for (; shifts != 0; shifts &= shifts - 1) {
      const size_t at = byte * 8 + static_cast<size_t>(std::countr_zero(shifts));
      if (at >= stop) return false;
      const uint16_t word = cursor.word(at);
      if (encoding == track_encoding::mfm) {
        if (word != mfm_sync || !cursor.has(at + 16, 56)) continue;
        if (cursor.word(at + 16) != mfm_sync || cursor.word(at + 32) != mfm_sync) continue;
        *found = {cell_cursor::data_of(cursor.word(at + 48)), at + 64};
        return true;
      }
      if (word == fm_id_mark || word == fm_data_mark || word == fm_deleted_mark) {
        *found = {cell_cursor::data_of(word), at + 16};
        return true;
      }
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
