// QRST floppy images, read by quobrant itself rather than by libdsk: the
// format is simple enough to read safely in the program's own process,
// without the cost of a child.
//
// The file: a header of 796 bytes, then one record per track.
//
//   header  0  "QRST", the signature
//           4  4 bytes that libdsk does not read (80h 3Fh at 6, as it
//              writes them)
//           8  u32 checksum over the tracks' bytes (not checked: libdsk
//              does not, and a wrong one would not say which sector is
//              damaged)
//          12  u8 capacity: the disk's layout, of 512-byte sectors
//              numbered from 1 (cylinders, heads, sectors per track):
//              1 360 KB (40, 2, 9)    2 1.2 MB (80, 2, 15)
//              3 720 KB (80, 2, 9)    4 1.44 MB (80, 2, 18)
//              5 160 KB (40, 1, 8)    6 180 KB (40, 1, 9)
//              7 320 KB (40, 2, 8)
//          13  u8 volume, u8 of volumes
//          15  a comment, to 4Bh; 4Bh a description, to the end
//   track   u8 cylinder, u8 head, u8 kind, then by kind:
//           0  the track's bytes, stored: sectors per track times 512
//           1  u8: every byte of the track holds it
//           2  u16 length, then that many bytes of the track packed:
//              pairs of a literal run (u8 count, that many bytes) and a
//              repeat (u8 count, u8 byte), the last pair's repeat left out
//              when the track ends with the literal run
//
// The track's length is the capacity's, whatever the boot sector says. A
// sector is found as a controller finds it: on the track read at its
// cylinder and head, at its number's place.
//
// Every writer puts the tracks in the disk's order, cylinder by cylinder,
// head by head, and the record of a track is settled as ImageDisk's are
// (standing_track_records): a record that alone names its track stands
// for it; of several, only the one whose label lies between its
// neighbours'. A label damaged into another track's (the record of
// (11, 1) relabelled as cylinder 75) then stands for nothing: its own
// track has no record, and the track that it names keeps its own. Two
// records side by side that claim one track cannot be told apart: neither
// stands. The whole file is scanned before a record is taken for its
// track, and only records that stand are read.
//
// A sector cannot be read when the file holds no record of its
// track, when the record was cut off before the sector's end, or when the
// track's packed bytes do not expand to exactly a track: a run that goes
// past the track's end or past the record, a record that ends inside a
// pair's counts, or one that expands to less than a track (libdsk keeps
// such a track, its tail from the track before: bytes that were never
// this track's). The scan goes on after such a record, where its length
// says. A record of an unknown kind ends the scan: the rest of the file
// cannot be placed, and its sectors cannot be read; so does a record
// beyond the 1024th, or past 16 MiB of the file. A header cut short, or one whose capacity is none of
// the seven, gives no layout.
//
// The disk's layout is the one its boot sector gives, as DOS reads it;
// without a usable boot sector, the capacity's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/track_reader.h"

// Whether the file's first bytes are QRST's signature, "QRST".
bool begins_as_qrst(std::span<const uint8_t> head);

class qrst_reader : public track_reader {
 public:
  explicit qrst_reader(floppy_read_at read_at);

 private:
  enum class record_kind : uint8_t { stored, filled, packed };
  struct track_record {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    record_kind kind = record_kind::stored;
    uint8_t fill = 0;
    uint64_t offset = 0;  // of a stored or packed track's bytes
    uint32_t length = 0;  // of a packed track's bytes
    bool stands = false;  // for its label, in the file's order
  };

  bool scan_next() override;
  void scan_finished() override;
  size_t record_count() const override { return records_.size(); }
  std::optional<size_t> record_of(uint64_t logical_track, uint32_t cylinder, uint32_t head) const override;
  void expand(size_t record, track_bytes* bytes) override;
  floppy_outcome open_header() override;
  floppy_outcome fallback_layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors, uint32_t* figure) override;

  size_t fetch(uint64_t offset, std::span<uint8_t> out) const;

  uint32_t capacity_cylinders_ = 0, capacity_heads_ = 0, capacity_sectors_ = 0;
  uint32_t track_length_ = 0;
  std::vector<track_record> records_;
  std::vector<uint8_t> packed_;
};

// Expands a track's packed bytes (QRST's runs) into out, a track of
// track_length bytes: false when they do not make exactly a track. cut:
// the record was cut off, and what came before the cut is kept.
bool qrst_expand(std::span<const uint8_t> packed, bool cut, size_t track_length, std::vector<uint8_t>* out);
