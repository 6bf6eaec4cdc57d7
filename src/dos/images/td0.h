// TeleDisk (.TD0) floppy images, read by quobrant itself rather than by
// libdsk, in the program's own process, as every format of the table is
// (formats.h).
//
// The file: a 12-byte header ("TD", or "td" for "advanced compression";
// the volume sequence, its id, the version, data rate, drive type,
// stepping with bit 7 for a comment block, DOS mode and sides; then the CRC
// of the ten bytes before it, polynomial A097h from 0). In an advanced
// image everything after the header is one LZHUF stream (LZSS in a
// 4096-byte window, with an adaptive Huffman code), expanded here to at
// most 4 MiB (a 2.88 MB floppy's image takes a little over 3): beyond
// that the image is cut off. What follows the header, expanded or not:
//
//   the comment block when bit 7 of byte 7 says so: 10 bytes (CRC, u16
//   length at bytes 2-3, a timestamp), then that many bytes; the CRC is of
//   the 8 bytes after it and the text;
//   per track 4 bytes: sector count (FFh ends the image), cylinder, head
//   (bit 7: FM), and the low byte of the CRC of those three;
//   per sector 6 bytes: the ID's cylinder, head, number and size code (128
//   << n bytes), flags, and the low byte of the CRC of the sector's
//   decoded bytes; then, unless flag 10h or 20h says there is none, a data
//   block: u16 length (of what follows), u8 encoding, and the encoded
//   bytes:
//     0  the sector's bytes as they are
//     1  u16 count, 2 bytes: the pair repeated count times
//     2  runs until the sector is full, each u8 type, u8 length: type 0 is
//        length bytes as they are, type n 2^n bytes repeated length times
//
// Every check the format carries is applied:
// - the header's CRC: a file whose CRC fails is not taken for a TeleDisk
//   image here (begins_as_td0);
// - a sector's CRC: a sector whose decoded bytes do not give it cannot be
//   read, as one that TeleDisk flagged with a CRC error cannot;
// - a track header's CRC: a track whose header fails it names no track
//   (its place and its sector count are in doubt), so none of its sectors
//   can be read; the scan goes on past its sectors only while they read
//   as whole records, and a second damaged header after it (or after a
//   damaged comment) ends the scan: the records can no longer be placed;
// - the comment's CRC: the comment holds nothing of the disk, but its
//   length says where the tracks begin, so the first track header must
//   then pass its own check.
// The format cannot catch a damaged sector header byte other than its CRC
// (the ID, the size code, the flags are not covered by any check), nor a
// change to one sector's bytes that leaves the low byte of their CRC as
// it was (one in 256).
//
// A sector is found as a controller finds it, and the layout is the boot
// sector's, or else the tracks', exactly as for ImageDisk: the track read
// at its cylinder and head (the one record that stands for it, as
// standing_track_records says), the sector whose ID names that cylinder,
// head and number, when only one does. A sector cannot be read when the
// file does not hold it, when its size is not 512 bytes, when its CRC does
// not hold, and when TeleDisk flagged it:
//   02h  read with a CRC error;
//   10h  skipped, left out because DOS said it was unallocated. libdsk
//        reads it as F6h bytes; here it cannot be read, since it holds no
//        data, and a file whose chain reached it would otherwise restore
//        bytes that were never on the disk;
//   20h  an ID with no data; 40h data with no ID.
// A deleted-data mark (04h) alone does not flag it: its bytes were read
// whole, and libdsk reads them so too.
//
// Damage: a data block's length follows from its encoding and its
// sector's size, and is also given by its length word. Where the two
// agree, the block ends there. Where they do not (or the flags' word on
// whether there is a block at all is contradicted by what follows), that
// sector cannot be read, and the scan goes on from the one end after which
// the next record reads whole (a sector header and a block whose two
// lengths agree, a track header whose CRC holds, the end marker or the
// file's end); when neither or both do, the rest cannot be placed and the
// scan ends there. The file's end inside a record, and the bounds (1024
// tracks, 24576 sector records, 4 MiB of records) end the scan too: what
// came before stays readable.
//
// The whole file's records are scanned when the reader opens (at most 4
// MiB of them), since no track can be taken for its record before every
// record that might also name it has been seen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dos/images/floppy_stream.h"
#include "dos/images/sector_index.h"

// The most that an advanced image expands to: no image of a floppy that
// quobrant reads needs more (6144 sectors of 512 bytes and their headers).
inline constexpr size_t td0_most_expanded = size_t{4} << 20;

// Whether the file's first 12 bytes are a TeleDisk header: "TD" or "td",
// and the header's CRC right.
bool begins_as_td0(std::span<const uint8_t> head);

// The CRC of TeleDisk's headers: polynomial A097h, from 0.
uint16_t td0_crc(std::span<const uint8_t> bytes);

// The same CRC of a sector's data, run where the processor folds
// (crc_lanes.h) as 16 bytes that give it, over tables elsewhere: the same
// value either way. A sector's record keeps its low byte.
uint16_t td0_data_crc(std::span<const uint8_t> data);

// A data block's bytes (after its encoding byte) decoded into the sector:
// false unless they fill it exactly, using every byte.
bool td0_decode_block(uint8_t encoding, std::span<const uint8_t> block, std::span<uint8_t> sector);

class lzhuf_expander;

// The sectors of a TeleDisk file (open, read and sector_count as
// floppy_reader says).
class td0_reader : public id_table_reader {
 public:
  explicit td0_reader(floppy_read_at read_at);
  ~td0_reader() override;

 private:
  // A sector's record as the scan reads it.
  struct sector_record {
    uint8_t id_cylinder = 0;  // the sector's ID, as the controller read it
    uint8_t id_head = 0;
    uint8_t number = 0;
    uint8_t flags = 0;
    uint8_t crc = 0;  // the low byte of its bytes' CRC
    uint8_t encoding = 0;
    bool has_block = false;
    bool whole = true;    // its record agreed with itself and with what follows
    uint32_t size = 0;    // 0 for a size code beyond 8192 bytes
    uint32_t length = 0;  // of the encoded bytes, after the encoding byte
    uint64_t offset = 0;  // of the encoded bytes in the (expanded) file
  };

  bool scan() override;
  // The (expanded) file's bytes at offset, through a window of 64 KiB.
  bool fetch(uint64_t offset, std::span<uint8_t> out) override;
  bool decode(sector_place& place, std::span<uint8_t> out) override;

  static id_sector as_id_sector(const sector_record& record);
  bool read_comment();
  bool read_track();
  bool read_sector_record(sector_record* record, size_t sectors_after);
  std::optional<uint64_t> encoded_end(uint64_t start, uint8_t encoding, uint32_t size);
  // Where a data block ends, by its length word and by its encoding.
  struct block_ends {
    uint8_t encoding = 0;
    std::optional<uint64_t> by_length, by_encoding;
    bool agree() const { return by_length && by_encoding && *by_length == *by_encoding; }
  };
  block_ends ends_of_block(uint64_t start, uint32_t size);
  bool take_block(sector_record* record, uint64_t start, uint64_t end, uint8_t encoding);
  bool next_record_whole(uint64_t at, size_t sectors_after);
  bool reach(uint64_t offset);

  floppy_read_at file_;
  std::unique_ptr<lzhuf_expander> expanded_;  // of an advanced image
  std::unique_ptr<floppy_stream> stream_;     // the records, expanded
  bool after_damage_ = false;  // the last track header (or the comment) failed its CRC
  std::vector<uint8_t> block_;
  // The last 64 KiB read of the (expanded) file, from window_offset_: a
  // restore reads the sectors in the file's order.
  std::vector<uint8_t> window_;
  uint64_t window_offset_ = 0;
};
