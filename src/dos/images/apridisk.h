// ApriDisk floppy images, read by quobrant itself rather than by libdsk, in
// the program's own process, as every format of the table is (formats.h).
//
// The file: a 128-byte header, "ACT Apricot disk image", 1Ah, 04h and
// zeros to its end; then records, each a 16-byte header and its data:
//
//   u32 type      E31D0001h a sector, E31D0000h a deleted record (a
//                 sector the imaging program dropped: its data is
//                 skipped), E31D0002h a comment, E31D0003h the creator's
//                 name (text, skipped: they are no part of the disk)
//   u16 storage   9E90h the data stored as it is, 3E5Ah compressed
//   u16 the header's size (16; a larger one is skipped to its end)
//   u32 the data's size in the file
//   u8 head, u8 sector number, u16 cylinder (a sector's ID: the disk's
//   track at that cylinder and head holds it)
//
// Compressed data is a list of runs, each u16 count and u8 byte; a tail of
// fewer than 3 bytes is no run. A sector's size is its data's (stored) or
// the sum of its runs' counts (compressed).
//
// The records of one track lie one after another, as every writer puts
// them: a run of records of one cylinder and head is a track's record, and
// which runs stand for their tracks is decided as for ImageDisk's track
// records (standing_track_records, sector_index.h). A run whose track is
// out of the file's order while another in its place names the same
// track stands for nothing; two runs that name one track where the order
// cannot tell them apart both stand for nothing; a cylinder past 255 or a
// head past 1, which no floppy has, names nothing. One record that parts a
// track's run from its rest (a label damage rewrote) names nothing, and
// the two parts are one run. A sector is the record of its track's
// standing run that names its number: two that name it cannot be told
// apart, and neither is read.
//
// A sector cannot be read when no standing record names it (none was
// written, or only a deleted one), when its size is not 512 bytes, or when
// the file is cut off inside its record. A record that makes no sense (an
// unknown type or storage, compressed data of fewer than 3 bytes, a header
// shorter than 16 bytes, data of more than 64 KiB, which no floppy's
// sector nor comment needs) ends the scan, as do the 24577th record of any
// type and 16 MiB of the file: the rest of the file cannot be placed, and
// the sectors only it would hold cannot be read. The format records no
// read errors and carries no CRC: what it holds was read whole, and damage
// that keeps a record's labels in the file's order cannot be caught.
//
// The disk's layout is the one its boot sector gives, as DOS reads it;
// without a usable boot sector, the records give it (the highest cylinder
// and head, the track of the most records, the commonest sector size).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/floppy_stream.h"
#include "dos/images/sector_index.h"

// The header and the first record's type: what libdsk takes for the
// format's signature.
inline constexpr size_t apridisk_signature_bytes = 132;

// Whether the file's first bytes are the 128-byte header, followed by a
// record of a known type.
bool begins_as_apridisk(std::span<const uint8_t> head);

// The sectors of an ApriDisk file. Opening the file scans all its records
// (within the bounds above): which record stands for a sector depends on
// every other that names its track.
class apridisk_reader : public sector_index_reader {
 public:
  explicit apridisk_reader(floppy_read_at read_at);

 private:
  enum class record_kind : uint8_t { stored, fill, runs };
  struct sector_record {
    uint16_t cylinder = 0;
    uint8_t head = 0;
    uint8_t number = 0;
    record_kind kind = record_kind::stored;
    uint8_t fill = 0;     // of a compressed sector of one byte
    uint32_t size = 0;    // of the sector (at most UINT32_MAX: no sector is near it)
    uint32_t length = 0;  // of its data in the file
    uint64_t offset = 0;  // of its data in the file
    uint32_t run = 0;     // the track run it belongs to, in runs_
  };
  // Records of one track that lie together in the file.
  struct track_run {
    uint16_t cylinder = 0;
    uint8_t head = 0;
    bool damaged = false;  // names no track a floppy has, or parts another run
    uint32_t records = 0;
  };
  // A sector of the disk that no standing record names, and one that two
  // name.
  static constexpr int32_t unnamed = -1;
  static constexpr int32_t two_named = -2;

  bool scan() override;
  sector_place boot_place() override;
  floppy_outcome records_layout(uint32_t* figure) override;
  void after_layout() override;
  void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) override;
  bool fetch(uint64_t offset, std::span<uint8_t> out) override { return stream_.fetch(offset, out); }
  std::span<const uint8_t> held(uint64_t offset, size_t size) override { return stream_.held(offset, size); }
  // A sector of runs, read again.
  bool decode(sector_place& place, std::span<uint8_t> out) override;

  bool read_record();
  bool read_runs(sector_record* record);
  void group_runs();
  bool stands(const sector_record& record) const { return standing_[record.run]; }
  void name_sector(size_t record);
  const sector_record* find_boot_sector() const;
  sector_place place_of(const sector_record& record) const;

  floppy_stream stream_;
  size_t records_read_ = 0;  // of every type
  std::vector<sector_record> records_;
  std::vector<track_run> runs_;
  std::vector<bool> standing_;  // of each run: whether it stands for its track
  // Once the layout is known, each sector's standing record in records_,
  // unnamed or two_named.
  std::vector<int32_t> named_;
};
