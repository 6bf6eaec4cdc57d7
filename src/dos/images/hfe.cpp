// HFE images (hfe.h).
#include "dos/images/hfe.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/bytes.h"

namespace {

enum : size_t { tracks_at = 9, sides_at = 10, table_block_at = 18 };
constexpr size_t block_bytes = 512, side_bytes = 256, entry_bytes = 4;
constexpr uint8_t opcode_nop = 0x0, opcode_index = 0x1, opcode_bit_rate = 0x2, opcode_skip_bits = 0x3,
                  opcode_weak = 0x4;

bool begins_with(std::span<const uint8_t> head, std::string_view signature) {
  return head.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), head.begin(),
                    [](char want, uint8_t have) { return static_cast<uint8_t>(want) == have; });
}

uint8_t reversed(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// Appends cells to a cell buffer, the first cell in the top bit.
class cell_writer {
 public:
  explicit cell_writer(flux_cells& cells) : cells_(cells) { cells_.count = 0; }
  // The byte's cells in the cell order (its top bit first), from the
  // skip-th.
  void put(uint8_t byte, uint32_t skip = 0) {
    // Cells are written in order onto zeros: the kept ones, from the top
    // bit, go into the byte at count and the next, whole bytes at a time.
    const uint32_t kept = static_cast<uint8_t>(byte << skip);
    const size_t at = cells_.count;
    const uint32_t offset = at & 7;
    uint8_t* into = cells_.bytes.data() + (at >> 3);
    into[0] = static_cast<uint8_t>((into[0] & (0xFF00u >> offset)) | kept >> offset);
    if (offset != 0) into[1] = static_cast<uint8_t>(kept << (8 - offset));
    cells_.count += 8 - skip;
  }

 private:
  flux_cells& cells_;
};

}  // namespace

bool begins_as_hfe(std::span<const uint8_t> head) { return begins_with(head, "HXCPICFE"); }
bool begins_as_hfe3(std::span<const uint8_t> head) { return begins_with(head, "HXCHFEV3"); }

bool hfe_reader::scan() {
  std::array<uint8_t, hfe_header_bytes> header{};
  if (read_at_(0, header) != header.size()) return false;
  version3_ = begins_as_hfe3(header);
  if (!version3_ && !begins_as_hfe(header)) return false;
  sides_ = std::clamp<uint32_t>(header[sides_at], 1, 2);
  const uint32_t track_count = header[tracks_at];
  std::vector<uint8_t> table(size_t{track_count} * entry_bytes);
  const uint64_t table_at = uint64_t{le16(header, table_block_at)} * block_bytes;
  const size_t got = read_at_(table_at, table);
  tracks_.clear();
  for (size_t track = 0; track < got / entry_bytes; ++track)
    tracks_.push_back({le16(table, track * entry_bytes), le16(table, track * entry_bytes + 2)});
  return !tracks_.empty();
}

uint32_t hfe_reader::revolutions(uint32_t cylinder, uint32_t head) {
  return cylinder < tracks_.size() && head < sides_ && tracks_[cylinder].bytes != 0 ? 1 : 0;
}

bool hfe_reader::load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) {
  into.holds_cells = true;
  if (n != 0 || revolutions(cylinder, head) == 0) return false;
  const track_entry& track = tracks_[cylinder];
  // The blocks that hold the track's bytes (at most 64 KB: a u16 counts them).
  const size_t blocks = (track.bytes + block_bytes - 1) / block_bytes;
  raw_.resize(blocks * block_bytes);
  const size_t got = read_at_(uint64_t{track.block} * block_bytes, raw_);
  const size_t side_total = std::min<size_t>(track.bytes / 2, blocks * side_bytes);
  into.cells.bytes.assign(side_total + 8, 0);
  cell_writer cells(into.cells);
  // The side's bytes in order: side_bytes of each block, from head's half.
  const auto side_byte = [&](size_t k, uint8_t* byte) {
    const size_t at = k / side_bytes * block_bytes + head * side_bytes + k % side_bytes;
    if (at >= got) return false;
    *byte = raw_[at];
    return true;
  };
  uint8_t byte = 0;
  for (size_t k = 0; k < side_total && side_byte(k, &byte); ++k) {
    const uint8_t in_order = reversed(byte);  // its first cell now the top bit
    // A byte whose first four cells are 1 is no MFM or FM: in version 3,
    // an opcode. Opcodes and their operands are stored as the cells are,
    // each byte's first bit in bit 0 (the format's own reader reverses
    // every byte before it looks for them): F1h is the file's 8Fh.
    const bool opcode = version3_ && (in_order & 0xF0) == 0xF0;
    if (!opcode) {
      cells.put(in_order);
      continue;
    }
    const uint8_t code = in_order & 0x0F;
    if (code == opcode_nop || code == opcode_index) continue;
    if (code == opcode_bit_rate) {
      ++k;  // the rate: the cells stay cells
      continue;
    }
    if (code == opcode_skip_bits) {
      uint8_t skip = 0, bits = 0;
      if (k + 2 >= side_total || !side_byte(k + 1, &skip) || !side_byte(k + 2, &bits)) break;
      k += 2;
      cells.put(reversed(bits), std::min<uint32_t>(reversed(skip), 8));
      continue;
    }
    if (code == opcode_weak) {
      cells.put(0x00);  // no transitions: nothing a controller can trust
      continue;
    }
    cells.put(in_order);  // a code no writer uses: the byte as cells
  }
  return true;
}
