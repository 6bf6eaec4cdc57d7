// CopyQM (.CQM) floppy images, read by quobrant itself rather than by
// libdsk, in the program's own process, as every format of the table is
// (formats.h).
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
// The stream is expanded in chunks of 16 sectors, as far as the reads
// need, and where each chunk starts (the file offset and the run's state)
// is kept: a read expands its chunk again from there. The check of the
// CRC at the first opening expands it all once; an opening of the same
// file, unchanged since it passed (passed_whole_check), does not repeat it.
//
// What cannot be read: when the header has a CRC, nothing is trusted
// unless the whole stream matches it: a stream whose CRC differs, or that
// ends before the last sector (its data can no longer be checked), is an
// image that cannot be read, as libdsk refuses it. Read in doubt (as
// --salvage asks), it is read as it is all the same, the sectors that it
// no longer holds unreadable, and doubt() says that its checksum does not
// hold. Without a CRC, a stream that ends early leaves the sectors it no
// longer holds unreadable, as a tail cut off; libdsk refuses such a file
// whole. CopyQM records no errors
// of its own for a sector.
//
// A sector is found as a controller finds it: on the track at its cylinder
// and head, the first whose ID is its number. The disk's layout is the
// boot sector's, as DOS reads it; without a usable boot sector, the
// header's (its cylinders, heads and sectors per track). A header of
// sectors other than 512 bytes is refused, as is one whose stream would
// hold more sectors than any floppy.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/images/floppy_layout.h"
#include "dos/images/floppy_stream.h"

inline constexpr size_t cqm_header_bytes = 133;

// Whether the file's first 133 bytes are a CopyQM header: "CQ", 14h, and
// the bytes summing to 0.
bool begins_as_cqm(std::span<const uint8_t> head);

// CopyQM's CRC of bytes, continued from crc (0 to start): by the lanes
// of crc_lanes.h where the processor runs them, else by tables alone, as
// cqm_crc_by_tables.
uint32_t cqm_crc(uint32_t crc, std::span<const uint8_t> bytes);
uint32_t cqm_crc_by_tables(uint32_t crc, std::span<const uint8_t> bytes);

// The sectors of a CopyQM file.
class cqm_reader : public floppy_reader {
 public:
  explicit cqm_reader(floppy_read_at read_at);

  // As floppy_reader says.
  floppy_outcome open(uint32_t* figure) override;
  void passed_whole_check() override { checked_ = true; }
  void read_in_doubt() override { doubt_allowed_ = true; }
  std::string_view doubt() const override;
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
  static constexpr uint32_t chunk_sectors = 16;

  void load_chunk(uint32_t chunk, std::span<uint8_t> into);
  void expand_next_chunk(std::span<uint8_t> into);
  bool is_whole_chunk(uint64_t sector, uint64_t count) const;
  bool stream_is_whole_and_matches();
  int64_t stream_index(uint64_t logical) const;

  floppy_read_at file_;
  uint32_t stream_heads_ = 0, stream_sectors_ = 0, stream_cylinders_ = 0;
  uint32_t stream_total_ = 0;  // the sectors that the stream should hold
  uint8_t sector_base_ = 0;
  uint32_t crc_ = 0;
  bool checked_ = false;
  bool doubt_allowed_ = false;
  bool doubtful_ = false;  // the CRC does not hold, and the disk is read all the same
  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;
  uint64_t logical_count_ = 0;

  // Where each chunk starts, as far as the stream has been expanded, and
  // where the expansion stands: at the start of chunk next_chunk_, when
  // stream_placed_.
  std::vector<run_state> chunk_starts_;
  floppy_stream stream_;
  run_state state_;
  uint32_t next_chunk_ = 0;
  bool stream_placed_ = false;

  // The chunk expanded last: which one chunk_bytes_ holds (-1: none, as
  // when it went into a reader's buffer), its sectors held whole, and
  // which of those hold a byte that no disk held.
  int64_t chunk_ = -1;
  std::vector<uint8_t> chunk_bytes_;
  uint32_t chunk_held_ = 0;
  uint32_t chunk_fillers_ = 0;  // a bit per sector
};
