// LDBS floppy images (libdsk's own block store, "LBS\1" files), read by
// quobrant itself rather than by libdsk, in the program's own process, as
// ImageDisk images are (imd_image.h).
//
// The file is a store of blocks, each named by its offset in the file
// (its "block id"; 0 names none). All numbers are little-endian.
//
//   file header (20 bytes): "LBS\1", the subtype ("DSK\2", or "DSK\1" for
//     the first version's track headers), u32 first used block, u32 first
//     free block, u32 the track directory's block;
//   block header (20 bytes, at the block id): "LDB\1", a 4-byte type,
//     u32 length on disk, u32 length in use, u32 next block in its list;
//     the block's bytes (as many as in use) follow the header;
//   track directory (type "DIR\1"): u16 count, then per entry a 4-byte id
//     and a u32 block id. A track's id is 'T', u16 cylinder, u8 head; the
//     first entry of an id names its track header (whose block type is
//     that id too);
//   track header: u16 offset of its sector entries, u16 size of an entry,
//     u16 sector count, data rate, recording mode, gap, filler (version 1:
//     u16 count, data rate, recording mode, gap, filler; entries of 12
//     bytes from offset 6); per sector: the ID's cylinder, head, number and
//     size code (128 << n bytes), ST1, ST2 (the controller's status when
//     the disk was read), copies, filler, u32 block id of its bytes (then,
//     in 16-byte entries, u16 trailing bytes, u16 offset in the track).
//
// A sector is found as a controller finds it: on the track header that the
// directory names for its cylinder and head, the first entry whose ID
// names that cylinder, head and number. The free and used lists are never
// followed: the directory and track headers reach every sector, so no
// chain of blocks is walked and none can loop.
//
// A sector cannot be read, as libdsk's reads fail on it, when it is not
// found or its size is not 512 bytes, when ST1 or ST2 has bit 01h (missing
// address mark), ST1 04h (no data) or ST1 or ST2 20h (data error). Its
// bytes: with copies 0, the sector is the filler byte 512 times, which is
// how LDBS stores a sector all of one byte (libdsk's writers, dsktrans
// among them, store every uniform sector so, and mark a sector whose data
// could not be read with ST1 04h as well); with copies n, the block holds
// n readings of it one after another, which must agree (libdsk gives one
// at random; readings that differ are a weak sector, not data). Where
// libdsk would give bytes that are not the disk's, the sector cannot be
// read here: a sector with copies but no block (libdsk gives its filler),
// one with copies 0 and a block as well (no writer records that), a block
// that is not one ("LDB\1", a type), that holds less than a sector, or
// that the file does not hold whole. A deleted-data mark (ST2 40h) alone
// does not flag a sector: its bytes were read whole. The data rate and
// recording mode are not checked, as ImageDisk's mode is not.
//
// Damage is bounded: every offset and length is checked against what the
// file holds; a directory of more than 4096 entries is read as far as
// that, a track header of more than 256 sectors, one that does not hold
// its entries, or one that is no block, makes its track unreadable, and
// nothing else moves.
//
// The volume's layout is the one its boot sector gives, as DOS reads it;
// without a usable boot sector, the tracks in the directory give it (the
// highest cylinder and head, the longest track, the commonest sector size).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/floppy_image.h"

// Whether the file's first 8 bytes are an LDBS disk image's signature,
// "LBS\1" then "DSK\1" or "DSK\2". Another subtype is no disk.
bool begins_as_ldbs(std::span<const uint8_t> head);

// The sectors of an LDBS file. Opening it reads the header, the track
// directory and the first track, for the boot sector's layout; a track's
// header and blocks are read when its first sector is asked for, its blocks
// in one read when they lie close together.
class ldbs_volume : public floppy_volume {
 public:
  explicit ldbs_volume(floppy_read_at read_at);

  // As floppy_volume says.
  floppy_outcome open(uint32_t* figure) override;
  uint64_t sector_count() const override { return places_.size(); }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;

 private:
  struct sector_entry {
    uint8_t id_cylinder = 0, id_head = 0, number = 0, size_code = 0;
    uint8_t st1 = 0, st2 = 0, copies = 0, filler = 0;
    uint32_t block = 0;
  };
  struct track_entry {
    uint16_t cylinder = 0;
    uint8_t head = 0;
    uint32_t block = 0;
  };
  // Where a sector of the volume lies.
  struct place {
    enum class kind : uint8_t { unreadable, data, fill };
    kind what = kind::unreadable;
    uint8_t fill = 0;
    uint64_t offset = 0;  // of a data sector's bytes in the file
  };

  bool read_directory();
  const std::vector<sector_entry>* track(uint32_t cylinder, uint32_t head);
  bool read_track_header(uint32_t block, uint16_t cylinder, uint8_t head, std::vector<sector_entry>* sectors);
  static const sector_entry* find_sector(const std::vector<sector_entry>& sectors, uint32_t cylinder, uint32_t head,
                                         uint32_t number);
  static bool flagged(const sector_entry& sector);
  place place_of(const sector_entry* sector);
  bool block_bytes(uint32_t block, uint32_t least, uint64_t* offset, uint32_t* length);
  bool readings_agree(uint64_t offset, uint32_t readings);
  bool fetch(uint64_t offset, std::span<uint8_t> out);
  bool boot_sector_layout();
  floppy_outcome track_layout(uint32_t* figure);
  // Holds the file's bytes [offset, offset + bytes), as far as the file
  // has them, in place of what was held.
  void hold(uint64_t offset, size_t bytes);
  void hold_blocks_of(const std::vector<sector_entry>& sectors);
  void resolve_track(uint64_t logical_track);

  floppy_read_at read_at_;
  bool first_version_ = false;
  std::vector<track_entry> directory_;
  std::map<uint32_t, std::vector<sector_entry>> tracks_;  // read so far, by cylinder << 8 | head
  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;
  std::vector<place> places_;         // the volume's sectors, in logical order
  std::vector<bool> track_resolved_;  // whose places have been found
  std::vector<uint8_t> held_;         // the file's bytes from held_offset_: the last track's blocks
  uint64_t held_offset_ = 0;
};
