// TeleDisk (.TD0) floppy images, read by quobrant itself rather than by
// libdsk, in the program's own process, as ImageDisk images are
// (imd_image.h).
//
// The file: a 12-byte header ("TD", or "td" for "advanced compression";
// the volume sequence, its id, the version, data rate, drive type,
// stepping with bit 7 for a comment block, DOS mode and sides; then the CRC
// of the ten bytes before it, polynomial A097h from 0). In an advanced
// image everything after the header is one LZHUF stream (LZSS in a
// 4096-byte window, with an adaptive Huffman code), expanded here only as
// far as the reads need, to at most 4 MiB (a 2.88 MB floppy's image takes
// a little over 3): beyond that the image is cut off. What follows the
// header, expanded or not:
//
//   the comment block when bit 7 of byte 7 says so: 10 bytes (CRC, u16
//   length at bytes 2-3, a timestamp), then that many bytes;
//   per track 4 bytes: sector count (FFh ends the image), cylinder, head
//   (bit 7: FM), CRC; per sector 6 bytes: the ID's cylinder, head, number
//   and size code (128 << n bytes), flags, CRC; then, unless flag 10h or
//   20h says there is none, a data block: u16 length (of what follows),
//   u8 encoding, and the encoded bytes:
//     0  the sector's bytes as they are
//     1  u16 count, 2 bytes: the pair repeated count times
//     2  runs until the sector is full, each u8 type, u8 length: type 0 is
//        length bytes as they are, type n 2^n bytes repeated length times
//
// A sector is found as a controller finds it, and the layout is the boot
// sector's, or else the tracks', exactly as for ImageDisk. A sector cannot
// be read when the file does not hold it, when its size is not 512 bytes,
// and when TeleDisk flagged it:
//   02h  read with a CRC error;
//   10h  skipped, left out because DOS said it was unallocated. libdsk
//        reads it as F6h bytes; here it cannot be read, since it holds no
//        data, and a file whose chain reached it would otherwise restore
//        bytes that were never on the disk;
//   20h  an ID with no data; 40h data with no ID.
// A deleted-data mark (04h) alone does not flag it: its bytes were read
// whole, and libdsk reads them so too.
//
// Damage: a data block is trusted only when it decodes to exactly the
// sector's bytes with exactly the bytes its length says: an unknown
// encoding, a run that overflows the sector, a sector not filled, a length
// that disagrees with what the block holds each make that sector
// unreadable, and the scan goes on past the block by its length. A block
// whose length cannot hold its encoding byte, or is longer than any
// encoding of its sector takes (twice the sector and a little), the file's
// end inside a record, and the bounds (as ImageDisk's) end the scan: what
// came before stays readable, the rest cannot be placed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/floppy_image.h"

// The most that an advanced image expands to: no image of a floppy that
// quobrant reads needs more (6144 sectors of 512 bytes and their headers).
inline constexpr size_t td0_most_expanded = size_t{4} << 20;

// Whether the file's first 12 bytes are a TeleDisk header: "TD" or "td",
// and the header's CRC right.
bool begins_as_td0(std::span<const uint8_t> head);

// The CRC of TeleDisk's headers: polynomial A097h, from 0.
uint16_t td0_crc(std::span<const uint8_t> bytes);

// A data block's bytes (after its encoding byte) decoded into the sector:
// false unless they fill it exactly, using every byte.
bool td0_decode_block(uint8_t encoding, std::span<const uint8_t> block, std::span<uint8_t> sector);

class lzhuf_expander;

// The sectors of a TeleDisk file, scanned only as far as the sectors asked
// for need, as imd_volume does.
class td0_volume : public floppy_volume {
 public:
  explicit td0_volume(floppy_read_at read_at);
  ~td0_volume() override;

  // As floppy_volume says.
  floppy_outcome open(uint32_t* figure) override;
  uint64_t sector_count() const override { return places_.size(); }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;

 private:
  struct sector_record {
    uint8_t id_cylinder = 0;  // the sector's ID, as the controller read it
    uint8_t id_head = 0;
    uint8_t number = 0;
    uint8_t flags = 0;
    uint8_t encoding = 0;
    bool has_block = false;
    uint32_t size = 0;    // 0 for a size code beyond 8192 bytes
    uint32_t length = 0;  // of the encoded bytes, after the encoding byte
    uint64_t offset = 0;  // of the encoded bytes in the (expanded) file
  };
  struct track_record {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    size_t first = 0;  // its sectors in records_
    size_t count = 0;
  };
  // Where a sector of the volume lies: its bytes as they are in the file
  // (read a span at a time), or a block to decode.
  struct place {
    enum class kind : uint8_t { unreadable, data, encoded };
    kind what = kind::unreadable;
    uint8_t encoding = 0;
    uint32_t length = 0;
    uint64_t offset = 0;
  };

  static bool readable(const sector_record* record);
  bool scan_next_track();
  bool read_track();
  bool read_sector_record(sector_record* record);
  int64_t find_track(uint32_t cylinder, uint32_t head);
  const sector_record* find_sector(int64_t track, uint32_t cylinder, uint32_t head, uint32_t number) const;
  bool sector_bytes(const sector_record& record, std::span<uint8_t> out);
  bool boot_sector_layout();
  floppy_outcome track_layout(uint32_t* figure);
  void resolve_track(uint64_t logical_track);
  const place& place_at(uint64_t sector);
  bool read_encoded(const place& here, std::span<uint8_t> out);

  floppy_read_at file_;
  std::unique_ptr<lzhuf_expander> expanded_;  // of an advanced image
  std::unique_ptr<floppy_stream> stream_;     // the records, expanded
  bool scan_ended_ = false;
  std::vector<track_record> tracks_;
  std::vector<sector_record> records_;
  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;
  std::vector<place> places_;         // the volume's sectors, in logical order
  std::vector<bool> track_resolved_;  // whose places have been found
  floppy_sector_reader reader_;
  std::vector<uint8_t> block_;
};
