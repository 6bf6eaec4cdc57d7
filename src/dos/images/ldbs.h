// LDBS floppy images (libdsk's own block store, "LBS\1" files), read by
// quobrant itself rather than by libdsk, in the program's own process, as
// every format of the table is (formats.h).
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
// A track is found as libdsk finds it, through the directory: the entry
// of its cylinder and head names its header, whose block type must be that
// id too. Two entries that name headers of the same id, each holding
// together, cannot be told apart, and the track cannot be read. A sector
// is found as a controller finds it: on that header, the entry whose ID
// names its cylinder, head and number. Where two entries claim the same
// ID, the one whose block's type names it (below) is the sector; when none
// or several do, and more than one could be it, the sector cannot be read.
// The free and used lists are never followed: the directory and track
// headers reach every sector, so no chain of blocks is walked and none can
// loop.
//
// Every block is checked before its bytes are used: "LDB\1", a type that
// is not a free block's, in use no more than on disk, and the whole of it,
// on disk, in the file. A sector's block is of type 'S', its cylinder and
// head (the physical ones, as libdsk's writers give them, or those of its
// ID), and its number; its bytes hold at least one reading of 512 bytes.
// A track header's fixed part is 12 bytes (version 1: 6) and its entries
// 16 bytes (version 1: 12); it must hold every entry it counts.
//
// A sector cannot be read when it is not found or its size is not 512
// bytes, when its status bytes say its data were not read whole
// (fdc_status_says_no_data: ST1 or ST2 01h, ST1 04h, 10h, 20h or 40h, ST2
// 20h; libdsk answers ST1 40h with the next sector), or when its block
// does not hold together. Its bytes: with copies 0, the sector is the
// filler byte 512 times, which is how LDBS stores a sector all of one byte
// (libdsk's writers, dsktrans among them, store every uniform sector so,
// and mark a sector whose data could not be read with ST1 04h as well);
// with copies n, the block holds n readings of it one after another (each
// followed by the entry's trailing bytes), which must agree (libdsk gives
// one at random; readings that differ are a weak sector, not data). Only
// the readings the block holds whole are compared: libdsk gives the first
// in place of one the block does not hold. Where libdsk would give bytes
// that are not the disk's, the sector cannot be read here: a sector with
// copies but no block (libdsk gives its filler), one with copies 0 and a
// block as well (no writer records that). A deleted-data mark (ST2 40h)
// alone does not flag a sector: its bytes were read whole. The data rate
// and recording mode are not checked, as ImageDisk's mode is not.
//
// Damage is bounded: every offset and length is checked against what the
// file holds; a directory of more than 4096 entries is read as far as
// that, a track header of more than 256 sectors, or one that does not hold
// together, makes its track unreadable, and nothing else moves. No track's
// entries are kept past the reading of its places; the layout's scan of
// the tracks stops, the image refused as too large, once they have counted
// more sectors than a floppy holds; and once the reads have taken more
// than a floppy's file could need, a read takes only what it needs.
//
// The disk's layout is the one its boot sector gives, as DOS reads it;
// without a usable boot sector, the tracks in the directory give it (the
// highest cylinder and head, the longest track, the commonest sector size).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/floppy_stream.h"
#include "dos/images/sector_index.h"

// Whether the file's first 8 bytes are an LDBS disk image's signature,
// "LBS\1" then "DSK\1" or "DSK\2". Another subtype is no disk.
bool begins_as_ldbs(std::span<const uint8_t> head);

// The sectors of an LDBS file. Opening it reads the header, the track
// directory and the first track, for the boot sector's layout; a track's
// header and blocks are read when its first sector is asked for, its blocks
// in one read when they lie close together.
class ldbs_reader : public sector_index_reader {
 public:
  explicit ldbs_reader(floppy_read_at read_at);

 private:
  struct sector_entry {
    uint8_t id_cylinder = 0, id_head = 0, number = 0, size_code = 0;
    uint8_t st1 = 0, st2 = 0, copies = 0, filler = 0;
    uint32_t block = 0;
    uint16_t trailing = 0;  // bytes after each reading in its block
  };
  // What a block's header says, once it holds together.
  struct block_header {
    std::array<uint8_t, 4> type{};
    uint32_t in_use = 0;
  };
  struct track_entry {
    uint16_t cylinder = 0;
    uint8_t head = 0;
    uint32_t block = 0;
  };
  static uint32_t track_key(const track_entry& entry) { return uint32_t{entry.cylinder} << 8 | entry.head; }
  // What a sector's entry is, beside its flags: one whose block does not
  // hold together (broken), one whose block's type names it (confirmed),
  // or one stored as its filler, which nothing confirms.
  enum class claim : uint8_t { broken, confirmed, filler };

  bool scan() override { return read_directory(); }
  sector_place boot_place() override;
  floppy_outcome records_layout(uint32_t* figure) override;
  void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) override;
  // The file's bytes at offset, from the held blocks when they hold them.
  bool fetch(uint64_t offset, std::span<uint8_t> out) override;
  std::span<const uint8_t> held(uint64_t offset, size_t size) override;

  bool read_directory();
  bool read_track(uint32_t cylinder, uint32_t head, std::vector<sector_entry>* sectors);
  bool read_track_header(uint32_t block, uint16_t cylinder, uint8_t head, std::vector<sector_entry>* sectors);
  bool read_block_header(uint32_t block, block_header* header);
  bool file_holds(uint64_t end);
  sector_place find_sector(std::span<const sector_entry* const> claimants, uint32_t cylinder, uint32_t head);
  claim claim_of(const sector_entry& sector, uint32_t cylinder, uint32_t head, sector_place* where);
  bool readings_agree(uint64_t offset, uint32_t readings, uint32_t stride);
  bool sector_readable(uint64_t offset);
  void gather_claimants(const std::vector<sector_entry>& sectors, uint32_t cylinder, uint32_t head, uint32_t numbers);
  // Holds the file's bytes [offset, offset + bytes), as far as the file
  // has them, in place of what was held.
  void hold(uint64_t offset, size_t bytes);
  void hold_blocks_of(const std::vector<sector_entry>& sectors);


  floppy_read_at read_at_;
  bool first_version_ = false;
  std::vector<track_entry> directory_;
  std::vector<uint32_t> directory_by_track_;  // of directory_, by (cylinder, head), each in the directory's order
  uint64_t known_end_ = 0;  // the file holds at least this many bytes
  uint64_t read_ahead_bytes_ = 0;  // read so far beyond what was asked
  floppy_windows held_;  // the last track's blocks, and those held before them
  std::vector<sector_entry> track_sectors_;   // of the track being resolved
  std::vector<sector_entry> header_sectors_;  // of the track header being read
  // The entries of that track that claim each sector number, in the
  // track's order: claimants_[claimant_starts_[n - 1]] on.
  std::vector<const sector_entry*> claimants_;
  std::vector<uint32_t> claimant_starts_;
};
