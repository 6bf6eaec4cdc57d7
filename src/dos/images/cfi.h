// CFI floppy images, read by quobrant itself rather than by libdsk. CFI
// has no signature: a file is taken for one by its name alone (".cfi", any
// case), on the command line (src/dos/unix/open_disk.cpp) and in the web
// edition's archive worker alike.
//
// The file: one record per track, in the disk's order (cylinder 0 head 0,
// cylinder 0 head 1, ...), nothing else:
//
//   u16 length, then that many bytes of blocks, each:
//     u16 count, bit 15 clear: that many bytes of the track follow (at
//         least one)
//     u16 count, bit 15 set: one byte follows, which the next count & 7FFFh
//         bytes of the track hold
//
// The track is its sectors in order, 512 bytes each, numbered from 1. A
// sector can be read when its track's record holds it whole. It cannot
// when the file ends before its track's record, when the record was cut
// off before the sector's end, or when the record's blocks do not make
// exactly a track of the layout's sectors: a length under 3, a block that
// runs past the record, a block of no bytes, a track shorter or longer
// than the layout's (whose first bytes would be taken for it: a track
// that expands to 10,240 bytes where the layout's holds 9,216 is damaged
// somewhere, and which of its bytes are the disk's cannot be told).
//
// The records carry no cylinder or head: a record counts for its place.
// The scan goes on after a damaged record where its length says, and the
// records after it keep their places only when that length can be
// trusted: when the file's records end exactly at its end, as many as the
// layout's tracks. Otherwise the damage may lie in a length, and every
// later record may stand a place away from its own track (a length that
// took in the next record, a range of the file written twice): the
// sectors of the tracks after the first damaged one cannot be read. The
// scan ends at a record beyond the 1024th or past 16 MiB of the file.
//
// The disk's layout is the one that its boot sector (the first sector
// of the first track) gives, as DOS reads it; one that names sectors of
// another size gives that size, for the refusal. Without a usable boot
// sector, as libdsk assumes: two heads, the first track's sectors per
// track, and as many cylinders as the file's tracks make.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/track_reader.h"

// No floppy's track holds a tenth of it.
inline constexpr size_t cfi_most_track_bytes = 65536;

class cfi_reader : public track_reader {
 public:
  explicit cfi_reader(floppy_read_at read_at);

 private:
  struct track_record {
    uint64_t offset = 0;  // of its blocks
    uint32_t length = 0;
    uint32_t made = 0;    // the bytes its blocks make: 0 when they make no track
    bool cut = false;     // the file ends inside it
  };

  bool scan_next() override;
  bool in_step(size_t record) const;
  bool records_fill_the_file() const;
  size_t record_count() const override { return records_.size(); }
  std::optional<size_t> record_of(uint64_t logical_track, uint32_t cylinder, uint32_t head) const override;
  void expand(size_t record, track_bytes* bytes) override;
  floppy_outcome open_header() override { return floppy_outcome::laid_out; }
  floppy_outcome fallback_layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors, uint32_t* figure) override;

  std::vector<track_record> records_;
  std::vector<uint8_t> packed_;
  // Whether the scan ended at the file's very end, after a record held
  // whole: the records' lengths then account for every byte of it.
  bool ends_at_the_end_ = false;
};

// Expands a track's blocks into out: false when they do not make a track
// of at most most_bytes. cut: the record was cut off, and what came before
// the cut is kept.
bool cfi_expand(std::span<const uint8_t> blocks, bool cut, std::vector<uint8_t>* out,
                size_t most_bytes = cfi_most_track_bytes);
// The bytes that cfi_expand would make of the blocks, without making
// them; 0 where it would fail.
size_t cfi_expanded_size(std::span<const uint8_t> blocks, bool cut, size_t most_bytes = cfi_most_track_bytes);
