// HFE (HxC): a 512-byte header, a track list of (offset in 512-byte
// blocks, length in bytes of both sides), and each track's cells in
// 512-byte blocks whose first 256 bytes are side 0's and the next 256
// side 1's. Cells go least significant bit first. Version 3 ("HXCHFEV3")
// puts opcodes in the cells: bytes whose first four cells are all set,
// which MFM never writes; they too are stored bit-reversed, operands
// included.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "flux_tracks.h"
#include "flux_writer.h"

namespace mkflux {

namespace {

constexpr size_t block_bytes = 512;
constexpr size_t half_block = 256;
constexpr uint8_t opcode_index = 0xF1;
constexpr uint8_t opcode_bitrate = 0xF2;
constexpr uint8_t opcode_skip_bits = 0xF3;
// The bit rate opcode's operand divides the emulator's 36 MHz clock by
// twice the data rate: 72 for 250 kbit/s.
constexpr double bitrate_clock_hz = 36e6 / 2;
// The drift's rate changes are written every so many cell bytes.
constexpr size_t bitrate_every = 512;

uint8_t reversed(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

uint8_t interface_mode(const pc_geometry& geometry) {
  if (geometry.data_rate_kbps == 1000) return 0x08;  // IBM PC ED
  if (geometry.data_rate_kbps == 500) return 0x01;   // IBM PC HD
  return 0x00;                                       // IBM PC DD
}

uint8_t bitrate_operand(const pc_geometry& geometry, double stretch) {
  double operand = bitrate_clock_hz / (geometry.data_rate_kbps * 1000.0) * stretch;
  return static_cast<uint8_t>(std::clamp(std::lround(operand), 1l, 255l));
}

// One side's cells, MSB first as laid out; an absent or unformatted side
// holds no flux: every cell clear.
std::vector<uint8_t> side_cells(const pc_geometry& geometry, track_place place, detail::track_cells& cells,
                                const flux_options& options, uint32_t& cell_count) {
  cell_count = cells_per_track(geometry);
  if (place.head >= geometry.heads || detail::listed(options.missing_tracks, place) ||
      detail::listed(options.unformatted_tracks, place))
    return std::vector<uint8_t>((cell_count + 7) / 8, 0);
  cells.load(place);
  return cells.revolution(0).cells;
}

std::vector<uint8_t> side_stream_v1(std::vector<uint8_t> cells) {
  for (uint8_t& byte : cells) byte = reversed(byte);
  return cells;
}

std::vector<uint8_t> side_stream_v3(const pc_geometry& geometry, const std::vector<uint8_t>& cells,
                                    uint32_t cell_count, const flux_options& options) {
  std::vector<uint8_t> stream;
  stream.reserve(cells.size() + cells.size() / bitrate_every * 2 + 8);
  if (!options.no_index) stream.push_back(opcode_index);
  double drift = options.drift_percent / 100.0;
  size_t whole = cell_count / 8;
  for (size_t at = 0; at < whole; ++at) {
    if (at % bitrate_every == 0 && (at == 0 || drift != 0)) {
      double stretch = 1.0 + drift * std::sin(2.0 * std::numbers::pi * static_cast<double>(at * 8) / cell_count);
      stream.push_back(opcode_bitrate);
      stream.push_back(bitrate_operand(geometry, stretch));
    }
    if ((cells[at] & 0xF0) == 0xF0) throw std::logic_error("cells that read as an HFE opcode");
    stream.push_back(cells[at]);
  }
  // The revolution's last cells, fewer than a byte: the skip opcode leaves
  // out the first cells of the byte that follows it.
  if (uint32_t left = cell_count % 8; left != 0) {
    stream.push_back(opcode_skip_bits);
    stream.push_back(static_cast<uint8_t>(8 - left));
    stream.push_back(static_cast<uint8_t>(cells[whole] >> (8 - left)));
  }
  for (uint8_t& byte : stream) byte = reversed(byte);
  return stream;
}

}  // namespace

std::vector<uint8_t> encode_hfe(const pc_geometry& geometry, std::span<const uint8_t> image,
                                const flux_options& options, int version) {
  if (version != 1 && version != 3) throw std::invalid_argument("HFE: version 1 or 3");
  if (version == 3 && options.fm) throw std::invalid_argument("HFE 3: FM's cells would read as its opcodes");
  detail::check_request(geometry, image, options);
  if (size_t{cells_per_track(geometry)} / 8 * 2 + 16 > 0xFFFF)
    throw std::invalid_argument("HFE: a track of this disk is longer than a track length can say (65535 bytes)");

  size_t list_blocks = (size_t{geometry.cylinders} * 4 + block_bytes - 1) / block_bytes;
  std::vector<uint8_t> out((1 + list_blocks) * block_bytes, 0xFF);
  const char* signature = version == 1 ? "HXCPICFE" : "HXCHFEV3";
  std::copy(signature, signature + 8, out.begin());
  out[8] = 0;  // format revision
  out[9] = static_cast<uint8_t>(options.claimed_cylinders != 0 ? options.claimed_cylinders : geometry.cylinders);
  out[10] = geometry.heads;
  out[11] = options.fm ? 0x02 : 0x00;  // ISO/IBM FM or MFM
  out[12] = static_cast<uint8_t>(geometry.data_rate_kbps);
  out[13] = static_cast<uint8_t>(geometry.data_rate_kbps >> 8);
  out[14] = static_cast<uint8_t>(geometry.rpm);
  out[15] = static_cast<uint8_t>(geometry.rpm >> 8);
  out[16] = interface_mode(geometry);
  out[17] = 0x00;  // not used
  out[18] = 1;     // the track list is in block 1
  out[19] = 0;
  out[20] = 0x00;  // a capture: not to be written
  out[21] = 0xFF;  // one step a track

  std::vector<uint32_t> list(geometry.cylinders, 0);
  detail::track_cells track(geometry, image, options);
  for (uint16_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    std::vector<uint8_t> sides[2];
    for (uint8_t head = 0; head < 2; ++head) {
      uint32_t cell_count = 0;
      std::vector<uint8_t> cells = side_cells(geometry, {cylinder, head}, track, options, cell_count);
      sides[head] = version == 1 ? side_stream_v1(std::move(cells)) : side_stream_v3(geometry, cells, cell_count, options);
    }
    size_t side_bytes = std::max(sides[0].size(), sides[1].size());
    size_t first_block = out.size() / block_bytes;
    size_t blocks = (side_bytes + half_block - 1) / half_block;
    out.resize(out.size() + blocks * block_bytes, 0);
    for (int head = 0; head < 2; ++head)
      for (size_t at = 0; at < sides[head].size(); ++at)
        out[first_block * block_bytes + at / half_block * block_bytes + head * half_block + at % half_block] =
            sides[head][at];
    list[cylinder] = static_cast<uint32_t>(first_block | (side_bytes * 2) << 16);
  }
  if (options.misfiled) list[options.misfiled->entry.cylinder] = list[options.misfiled->holds.cylinder];
  for (size_t cylinder = 0; cylinder < list.size(); ++cylinder) detail::set_le32(out, block_bytes + 4 * cylinder, list[cylinder]);
  detail::cut_short(out, options);
  return out;
}

}  // namespace mkflux
