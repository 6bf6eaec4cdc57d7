// CopyQM (.CQM) floppy images, read by quobrant itself rather than by
// libdsk, in the program's own process, as ImageDisk images are
// (imd_image.h).
//
// The file: a 133-byte header whose bytes sum to 0 (mod 256), then a
// comment, then the disk's sectors in one run-length stream. The header's
// fields, little-endian:
//
//   00h  "CQ", 14h
//   03h  a copy of a DOS parameter block: u16 bytes per sector at 03h, u16
//        sectors per track at 10h, u16 heads at 12h (the rest is not used)
//   5Ah  u8 cylinders used; 5Bh u8 cylinders in the stream
//   5Ch  u32 the CRC of the expanded stream (0: none, as old images have)
//   6Fh  u16 the comment's length
//   71h  u8 sector base: a track's sectors have IDs 1 + base, 2 + base, ...
//   84h  the byte that makes the header's sum 0
//
// The stream, from 133 + the comment's length: blocks of an i16 n, then n
// bytes as they are when n > 0, or one byte that stands for -n of it when
// n < 0. It expands to cylinders x heads x sectors per track sectors, in
// the order cylinder, head, sector; runs may cross sectors and tracks. A
// block of n = 0 stands, as libdsk reads it, for one byte of F6h that was
// never on the disk: the sector that holds it cannot be read. Its CRC is
// CopyQM's own: crc = table[(byte ^ crc) & 3Fh] ^ (crc >> 8) from 0, the
// table the reflected CRC-32 one (polynomial EDB88320h); the & 3Fh is a
// fault of the program that wrote the images, which they all carry.
//
// Opening the file expands the stream once, to check its CRC and to keep
// where each sector starts in it (the file offset and the run's state): a
// read expands only the sectors it asks for, from there, and a sector all
// of one byte is kept as that byte.
//
// What cannot be read: when the header has a CRC, nothing is trusted
// unless the whole stream matches it: a stream whose CRC differs, or that
// ends before the last sector (its data can no longer be checked), is an
// image that cannot be read, as libdsk refuses it. Without a CRC, a stream
// that ends early leaves the sectors it no longer holds unreadable, as a
// tail cut off; libdsk refuses such a file whole. CopyQM records no errors
// of its own for a sector.
//
// A sector is found as a controller finds it: on the track at its cylinder
// and head, the first whose ID is its number. The volume's layout is the
// boot sector's, as DOS reads it; without a usable boot sector, the
// header's (its cylinders, heads and sectors per track). A header of
// sectors other than 512 bytes is refused, as is one whose stream would
// hold more sectors than any floppy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/floppy_image.h"

inline constexpr size_t cqm_header_bytes = 133;

// Whether the file's first 133 bytes are a CopyQM header: "CQ", 14h, and
// the bytes summing to 0.
bool begins_as_cqm(std::span<const uint8_t> head);

// CopyQM's CRC of bytes, continued from crc (0 to start).
uint32_t cqm_crc(uint32_t crc, std::span<const uint8_t> bytes);

// The sectors of a CopyQM file.
class cqm_volume : public floppy_volume {
 public:
  explicit cqm_volume(floppy_read_at read_at);

  // As floppy_volume says.
  floppy_outcome open(uint32_t* figure) override;
  uint64_t sector_count() const override { return logical_count_; }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;

  // Where the expansion stands: the file offset of its next byte, and the
  // run it is in (remaining > 0: that many bytes as they are; < 0: that
  // many more of repeated; 0: a block's length comes next).
  struct run_state {
    uint64_t offset = 0;
    int32_t remaining = 0;
    uint8_t repeated = 0;
  };

 private:
  // A sector of the stream.
  struct stream_sector {
    enum class kind : uint8_t { data, fill, filler };
    run_state start;  // the expansion where the sector begins
    kind what = kind::data;
    uint8_t fill = 0;
  };

  bool expand_stream(uint64_t from, uint32_t expected);
  int64_t stream_index(uint64_t logical) const;
  bool read_data(uint64_t first, uint64_t end, std::span<uint8_t> out);

  floppy_read_at file_;
  uint32_t stream_heads_ = 0, stream_sectors_ = 0, stream_cylinders_ = 0;
  uint8_t sector_base_ = 0;
  uint32_t crc_ = 0;
  std::vector<stream_sector> sectors_;  // as far as the stream holds them
  run_state end_;                       // after the last of them
  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;
  uint64_t logical_count_ = 0;
  std::vector<uint8_t> window_;
};
