// HFE (HxC floppy emulator) images, versions 1 ("HXCPICFE") and 3
// ("HXCHFEV3"), read by quobrant itself. An HFE file holds each track's
// bit cells as a drive would write them (clocks and data, MFM or FM), so
// no flux is timed: the cells are decoded as they stand (mfm_track.h).
//
// The file, its fields little-endian:
//   0   the signature (8 bytes), u8 revision, u8 tracks, u8 sides, u8
//       encoding, u16 bit rate (kbit/s), u16 rpm, u8 interface, u8 0, u16
//       the track table's block (of 512 bytes), ...
//   the track table: per track u16 the block its cells begin at, u16 the
//       bytes of its cells (both sides');
//   a track's cells: 512-byte blocks, the first 256 bytes of each side 0's,
//       the next 256 side 1's; in each byte the first cell is bit 0.
//   Version 3 codes a few bytes as opcodes (a byte whose first four cells
//   are 1, which no MFM or FM has), stored as the cells are, their operands
//   too (so F1h is the file's 8Fh): F0h nothing, F1h the index, F2h a new
//   bit rate (one byte follows), F3h skip bits (a count and a byte follow:
//   the byte's cells after that many), F4h a weak byte (no cells that can
//   be trusted).
//
// Every offset and length is held to the file's size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/flux_disk.h"

inline constexpr size_t hfe_header_bytes = 512;

// Whether the file begins as HFE version 1 or version 3 does.
bool begins_as_hfe(std::span<const uint8_t> head);
bool begins_as_hfe3(std::span<const uint8_t> head);

class hfe_reader : public flux_disk_reader {
 public:
  explicit hfe_reader(floppy_read_at read_at) : read_at_(std::move(read_at)) {}

 private:
  bool scan() override;
  uint32_t file_cylinders() const override { return static_cast<uint32_t>(tracks_.size()); }
  uint32_t file_heads() const override { return sides_; }
  uint32_t revolutions(uint32_t cylinder, uint32_t head) override;
  bool load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) override;

  struct track_entry {
    uint32_t block = 0, bytes = 0;
  };
  floppy_read_at read_at_;
  bool version3_ = false;
  uint32_t sides_ = 0;
  std::vector<track_entry> tracks_;
  std::vector<uint8_t> raw_;  // a track's blocks
};
