// YDSK floppy images ("<CPM_Disk>" files), read by quobrant itself rather
// than by libdsk, in the program's own process, as every format of the
// table is (formats.h).
//
// The file: a 128-byte header, then the disk's sectors one after another
// in logical order, every one of the header's size. The header: "<CPM_Disk>"
// in its first 10 bytes; u16 at 20h, the 128-byte records of a track;
// u8 at 22h, the CP/M block shift; u16 at 25h, the highest block; u16 at
// 2Dh, the reserved tracks; u8 at 2Fh, the physical sector shift (sectors
// of 128 << n bytes). The other bytes are CP/M's and are not looked at.
//
// Nothing needs a scan: sector n of the disk lies at 128 + 512 n, which
// is where libdsk reads it (its geometry is one head of the header's
// sectors per track, so its order of cylinders and sectors is the file's).
// libdsk takes a file of at least 128 bytes whose first 10 are
// "<CPM_Disk>" for YDSK: so does this reader.
//
// A sector cannot be read when the file does not hold all of its 512
// bytes: libdsk fills what is missing with E5h, bytes that were never read
// from a disk. That is the only damage there is: a file cut short loses
// the sectors from the cut on, and every other stays where it is.
//
// The disk's layout is the one its boot sector gives, as DOS reads it,
// whatever the header says of the sectors' size (a damaged size byte does
// not refuse a disk whose boot sector names 512-byte sectors: they lie
// where the first one does). Without a usable boot sector, the sector size
// is the header's, which must be 512 bytes, a header of no sector in a
// track gives no layout, and the layout is the header's, as libdsk finds
// it: one head of the header's sectors, and as
// many tracks as the CP/M parameters give (the blocks and the reserved
// tracks) or, without them, as the file holds, the last one partly.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dos/images/sector_index.h"

inline constexpr size_t ydsk_header_bytes = 128;

// Whether the file's first 128 bytes are YDSK's header: "<CPM_Disk>"
// first. A shorter file is none, as libdsk takes it.
bool begins_as_ydsk(std::span<const uint8_t> head);

// The sectors of a YDSK file, read where the header puts them: one after
// another, each track's in order (open, read and sector_count as
// floppy_reader says).
class ydsk_reader : public sector_index_reader {
 public:
  explicit ydsk_reader(floppy_read_at read_at);

 private:
  bool scan() override { return read_at_(0, header_) == header_.size(); }
  sector_place boot_place() override;
  floppy_outcome records_layout(uint32_t* figure) override;
  void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) override;
  bool fetch(uint64_t offset, std::span<uint8_t> out) override { return read_at_(offset, out) == out.size(); }

  uint64_t sectors_held();

  floppy_read_at read_at_;
  std::array<uint8_t, ydsk_header_bytes> header_{};
  uint32_t header_sectors_ = 0;  // per track, as the header gives them
};
