// SAP floppy images (Thomson's archive format), read by quobrant itself
// rather than by libdsk, in the program's own process, as every format of
// the table is (formats.h).
//
// The file: a 66-byte header, then the tracks. The header: a disk type
// byte (bit 7: two sides; bit 1: 40 tracks a side, else 80; bit 0: double
// density; bits 2 to 6 clear), then "SYSTEME D'ARCHIVAGE PUKALL S.A.P. (c)
// Alexandre PUKALL Avril 1998", 65 bytes. libdsk takes a file for SAP when
// those 66 bytes are so: so does this reader. The tracks follow in the
// order of their sides: every cylinder of side 0, then every cylinder of
// side 1, each track 16 sector records. A record: a size byte (its low two
// bits: 0 for 256 bytes, 1 for 128, 2 for 1024, 3 for 512), a protection
// byte, the ID's cylinder and its sector number; the data, every byte
// XORed with B3h; and a CRC (u16, big-endian) over the four bytes before
// the data and the data as it was, CRC-16 with the reflected polynomial
// 8408h from FFFFh. A record holds no head: a sector's head is its track's.
//
// The tracks are scanned lazily, as far as the sectors asked for need (a
// record's size is its own byte, so every record before a track places
// it). A track is the record at its place in the file, as libdsk takes it;
// a sector is the record in its track whose ID names its cylinder and
// number, as a controller finds it. Where several records claim one ID,
// the one whose CRC holds is the sector (damage that relabels a record
// breaks its CRC, which covers the ID); where none or several hold, the
// sector cannot be read.
//
// A sector cannot be read when its size is not 512 bytes, or when its CRC
// does not hold: libdsk marks it with a data error, and its bytes are not
// the disk's. The protection byte is not looked at, as libdsk does not.
// The scan ends at a record that the file does not hold whole: the
// sectors before it stay readable, and every sector from it on is missing
// (libdsk refuses the whole file).
//
// The format keeps 16 sectors a track: dsktrans writes a DOS track of
// fewer with 256-byte sectors after its own, and drops the sectors past
// the 16th of a longer one (a 1.44 MB floppy's sectors 17 and 18), which
// are then missing from the file, as they are to libdsk.
//
// The disk's layout is the one its boot sector gives, as DOS reads it;
// without a usable boot sector, the tracks give it (the highest cylinder
// and side holding a sector, the longest track, the commonest sector size).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/floppy_stream.h"
#include "dos/images/sector_index.h"

inline constexpr size_t sap_header_bytes = 66;

// Whether the file's first 66 bytes are SAP's header.
bool begins_as_sap(std::span<const uint8_t> head);

// The CRC of a 512-byte sector's record: its four-byte head, then its data
// as they were (not XORed). By folding (crc_lanes.h) where the processor
// does it, else by tables alone, as sap_record_crc_by_tables.
uint16_t sap_record_crc(std::span<const uint8_t> head, std::span<const uint8_t> data);
uint16_t sap_record_crc_by_tables(std::span<const uint8_t> head, std::span<const uint8_t> data);

// The sectors of a SAP file, read as the reads need them (open, read and
// sector_count as floppy_reader says).
class sap_reader : public sector_index_reader {
 public:
  explicit sap_reader(floppy_read_at read_at);

 private:
  struct sector_record {
    uint8_t id_cylinder = 0;  // the sector's ID, as the controller read it
    uint8_t number = 0;
    uint32_t size = 0;
    uint64_t offset = 0;  // of its record in the file
  };
  // A sector's place is encoded: its record's offset, the record in
  // records_ as its detail, and as its check whether its CRC was found to
  // hold.
  static constexpr uint8_t unchecked = 0, checked = 1;

  bool scan() override;
  sector_place boot_place() override;
  floppy_outcome records_layout(uint32_t* figure) override;
  void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) override;
  bool fetch(uint64_t offset, std::span<uint8_t> out) override { return stream_.fetch(offset, out); }
  bool decode(sector_place& place, std::span<uint8_t> out) override;

  bool scan_next_track();
  std::span<const sector_record> track_records(size_t position);
  const sector_record* find_sector(uint32_t cylinder, uint32_t head, uint32_t number);
  sector_place place_of(const sector_record& record, uint8_t check) const;
  bool sector_bytes(const sector_record& record, std::span<uint8_t> out, bool check);

  floppy_stream stream_;
  uint32_t sides_ = 0, tracks_per_side_ = 0;  // the header's
  bool scan_ended_ = false;
  std::vector<sector_record> records_;  // 16 to a track, in the file's order, as far as scanned
  struct file_window {
    std::vector<uint8_t> bytes;  // the file's, from offset
    uint64_t offset = 0;
  };
  std::array<file_window, 2> windows_;  // one a side
};
