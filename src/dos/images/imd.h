// ImageDisk (.IMD) floppy images, read by quobrant itself rather than by
// libdsk: the commonest archive format, and one simple enough to read
// safely in the program's own process, without the cost of a child.
//
// The file: an ASCII header ("IMD 1.18: date time"), a comment, a 1Ah
// byte; then one record per track, as it was read:
//
//   u8 mode, u8 cylinder, u8 head (bit 7: a cylinder map follows, bit 6:
//   a head map follows), u8 sector count, u8 size code (n: 128 << n bytes;
//   FFh: a table of sizes follows), the sector numbering map, the maps
//   the flags ask for, the size table, then per sector a type byte:
//     0      no data could be read
//     1, 3   the sector's bytes follow (3: with a deleted-data mark)
//     2, 4   one byte follows: every byte of the sector holds it
//     5..8   as 1..4, read with a data error
//
// The format carries no CRC nor any other check of its own: a byte
// changed in a sector's data, or in a header in a way that still makes
// sense, cannot be caught. What the reader can hold it to is its
// structure and the file's order:
// - a record that makes no sense (an unknown type or size code) ends the
//   scan: the rest of the file cannot be placed, and its sectors cannot be
//   read;
// - a track header whose mode or head no disk has (a mode past 5, a head
//   past 1) names no track, so its sectors cannot be read; the scan goes
//   on past them as the header gives, and a second such header after it
//   ends the scan;
// - a track that two records name stands only for the one that lies in
//   the file's order (standing_track_records): one relabelled by damage
//   never stands in for a track it is not, and where the order cannot tell
//   them apart (a track read twice) the track cannot be read;
// - within a track, two sectors whose IDs name the same sector cannot be
//   told apart, and neither can be read.
//
// A sector is found as a controller finds it: on the track that stands
// for its cylinder and head, the one sector whose ID names that cylinder,
// head and number. A sector that the file does not hold (a track or a
// sector missing, the tail cut off), one flagged as no data or a data
// error, and one whose size is not 512 bytes cannot be read. A
// deleted-data mark does not make a sector unreadable: its bytes were read
// whole.
//
// The whole file's records are scanned when the reader opens, since no
// track can be taken for its record before every record that might also
// name it has been seen; the comment may take at most 1 MiB, the records
// at most 8 MiB (a 2.88 MB floppy's take a little over 3), whatever the
// file claims.
//
// The disk's layout is the one its boot sector gives (sectors per track,
// heads, total sectors), as DOS reads it; without a usable boot sector, the
// tracks in the file give it (the highest cylinder and head, the longest
// track, the commonest sector size).
#pragma once

#include <cstdint>
#include <span>

#include "dos/images/floppy_stream.h"
#include "dos/images/sector_index.h"

inline constexpr uint32_t imd_most_sectors = floppy_most_sectors;

// Whether the file's first bytes are ImageDisk's signature, "IMD ".
bool begins_as_imd(std::span<const uint8_t> head);

// The sectors of an ImageDisk file: its records scanned when it opens, its
// sectors' bytes then read a span at a time (open, read and sector_count
// as floppy_reader says).
class imd_reader : public id_table_reader {
 public:
  explicit imd_reader(floppy_read_at read_at);

 private:
  bool scan() override;
  bool fetch(uint64_t offset, std::span<uint8_t> out) override { return stream_.fetch(offset, out); }
  std::span<const uint8_t> held(uint64_t offset, size_t size) override { return stream_.held(offset, size); }

  bool pass_header();
  bool read_track();
  bool read_sector_record(id_sector* sector);

  floppy_stream stream_;
  bool after_damage_ = false;  // the last track header was damaged
};
