// DSK and EDSK (extended DSK) floppy images, read by quobrant itself rather
// than by libdsk, in the program's own process, as every format of the
// table is (formats.h). The two share one layout and one reader.
//
// The file: a 256-byte disk information block, "MV - CPC" (DSK) or
// "EXTENDED" (EDSK) in its first 8 bytes, then the creator's text; u8
// tracks at 30h, u8 sides at 31h; in a DSK the size of every track's
// record, u16 at 32h; in an EDSK a table from 34h, one byte per track and
// side (cylinder by cylinder, side 1 after side 0), of each track's record
// size in 256-byte units, 0 when the track was not formatted. The records
// follow in that order, where the sizes put them. A record: a 256-byte
// Track-Info block ("Track-Info\r\n"; track 10h, side 11h, data rate 12h,
// recording mode 13h, sector size code 14h, sector count 15h, gap 16h,
// filler 17h; from 18h 8 bytes per sector: the ID's cylinder, head, number
// and size code (128 << n bytes), FDC status ST1 and ST2, and in an EDSK
// the length of the data stored, u16), longer by 256-byte steps when more
// than 29 sectors need it; then the sectors' data, in the block's order,
// each 128 << n bytes in a DSK, its stored length in an EDSK.
//
// Nothing needs a scan: the offsets follow from the sizes, so opening a
// file reads its first Track-Info block, and a track's block is read when
// its sectors are first asked for. A track is the record at its place in
// the file, as libdsk takes it (the block's own track and side bytes are
// not looked at); a sector is the first in its block whose ID names its
// cylinder, head and number, as a controller finds it.
//
// A sector cannot be read, as libdsk's read of it fails or gives bytes
// that were not read from the disk:
//   - its size code is not 2 (512 bytes), or an EDSK stores fewer than 512
//     bytes of it;
//   - its status bytes say its data were not read whole
//     (fdc_status_says_no_data): 01h (missing address mark) in either,
//     04h (no data), 10h (overrun) or 40h in ST1, 20h (data error) in
//     either. libdsk takes ST1 40h for a deleted sector and reads the next
//     one in its place. A deleted-data mark (ST2 40h) alone is no error:
//     the bytes were read whole, and libdsk reads them so too;
//   - a length before it in its block, or its own, lies: the data follow
//     one another, so every later sector would be read from the wrong
//     place. In a DSK, a size code other than the Track-Info's (14h) is
//     such a length; in an EDSK, one that is no whole number of its
//     sector's size, or none for a sector read whole, unless the lengths
//     fill the record exactly as the size table gives it; lengths that run
//     past an EDSK's record make the whole track unreadable;
//   - an EDSK stores several copies (a weak sector: at least twice its
//     size): libdsk gives one at random, so the sector is trusted only
//     when every copy is the same;
//   - it is not in the file: its track is missing (past the tracks and
//     sides the header gives, not formatted, no "Track-Info" signature, a
//     block longer than its record), its ID is not in the block, its data
//     lies past its track's record, or the file is cut off before its
//     data ends.
// Damage to one track's record touches only that track's sectors: every
// other record is where the header puts it.
//
// The disk's layout is the one its boot sector gives, as DOS reads it;
// without a usable boot sector, the tracks give it (the highest cylinder
// and side holding a sector, the longest track, the commonest sector size).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/floppy_stream.h"
#include "dos/images/sector_index.h"

// Whether the file's first bytes are DSK's signature, "MV - CPC".
bool begins_as_dsk(std::span<const uint8_t> head);
// Whether they are EDSK's, "EXTENDED".
bool begins_as_edsk(std::span<const uint8_t> head);

// The sectors of a DSK or EDSK file, read as the reads need them (open,
// read and sector_count as floppy_reader says).
class dsk_reader : public sector_index_reader {
 public:
  dsk_reader(floppy_read_at read_at, bool extended);

 private:
  // A sector as its track's block describes it.
  struct sector_entry {
    uint8_t id_cylinder = 0, id_head = 0, number = 0, size_code = 0;
    uint8_t st1 = 0, st2 = 0;
    uint32_t length = 0;  // of its data in the file
    uint64_t offset = 0;  // of its data in the file
    bool whole = false;   // its data lies within its track's record
    bool in_step = false;  // no length before it, nor its own, lies
  };

  bool scan() override { return read_header(); }
  sector_place boot_place() override;
  floppy_outcome records_layout(uint32_t* figure) override;
  void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) override;
  bool fetch(uint64_t offset, std::span<uint8_t> out) override;
  std::span<const uint8_t> held(uint64_t offset, size_t size) override { return windows_.held(offset, size); }

  bool read_header();
  bool read_track(uint64_t position, std::vector<sector_entry>* entries);
  bool next_record_in_place(uint64_t position);
  bool length_fits(const sector_entry& entry, uint8_t track_size_code) const;
  sector_place place_of(const sector_entry* entry);
  bool copies_agree(const sector_entry& entry);

  floppy_read_at read_at_;
  bool extended_;
  uint32_t tracks_ = 0, sides_ = 0;
  std::vector<uint64_t> record_offsets_;  // per track and side, and one past the last
  std::vector<sector_entry> entries_;     // of the track read last
  std::vector<uint8_t> window_;
  // The file as the tracks' blocks and sectors are read, in its order.
  floppy_windows windows_;
  std::vector<const sector_entry*> named_;  // of the track being resolved: the entry that names each sector
};
