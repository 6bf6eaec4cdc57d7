// What quobrant's readers of QRST and CFI images (qrst.h,
// cfi.h) share: both formats store a disk as whole tracks, each
// track its 512-byte sectors numbered 1, 2, ... in order, packed as one
// block that is expanded whole. Neither format records an ID, a size or an
// error for a sector: a sector can be read when its track's record holds
// it whole, and cannot when the track is missing, cut off, or its block
// does not expand to exactly a track.
//
// The scan reads the file a record at a time as far as the sectors asked
// for need; a track is expanded when one of its sectors is read, and the
// last one expanded is kept, so that a restore reading the disk in order
// expands each track once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/bytes.h"
#include "dos/images/floppy_layout.h"
#include "dos/images/floppy_stream.h"

// A floppy has at most 2 times 86 tracks: the bound keeps a damaged file
// from making the scan hold more than any disk could. The scan also ends
// past floppy_most_scan_bytes of the file.
inline constexpr size_t track_image_most_records = 1024;

class track_reader : public floppy_reader {
 public:
  // The records begin at offset start. sized_by_boot: the format keeps no
  // sector size or track length of its own, so a boot sector that names
  // another size is a disk of other sectors, and a track can be read only
  // when it holds exactly the layout's sectors per track, which the
  // format's expand sees to once the layout is known (the boot sector's
  // track too: read again then, one of another length cannot be read).
  // scans_ahead: the format scans the whole file before it takes a record
  // for its track, so the scan's buffer keeps nothing behind it for the
  // tracks read later (floppy_stream).
  track_reader(floppy_read_at read_at, uint64_t start, bool sized_by_boot, bool scans_ahead);

  floppy_outcome open(uint32_t* figure) override;
  uint64_t sector_count() const override { return uint64_t{cylinders_} * heads_ * sectors_per_track_; }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;

 protected:
  // A track's bytes as expanded: those of its sectors that it holds
  // whole, from its first (none when it cannot be read).
  using track_bytes = std::vector<uint8_t>;

  // The format's part. scan_next reads the next track record into the
  // format's list (false once the scan has ended: the file's end, or a
  // record that cannot be placed); record_count is that list's size.
  virtual bool scan_next() = 0;
  // Called once, when the scan has ended: a format that settles a record
  // by the one after it settles the last.
  virtual void scan_finished() {}
  virtual size_t record_count() const = 0;
  // The record scanned so far that stands for the track at (cylinder,
  // head), the logical_track-th of the disk, or nothing.
  virtual std::optional<size_t> record_of(uint64_t logical_track, uint32_t cylinder, uint32_t head) const = 0;
  virtual void expand(size_t record, track_bytes* bytes) = 0;
  // The format's own read of its header, before any track: anything but
  // laid_out refuses the file.
  virtual floppy_outcome open_header() = 0;
  // The layout when the boot sector gives none: into cylinders, heads and
  // sectors per track.
  virtual floppy_outcome fallback_layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors,
                                         uint32_t* figure) = 0;

  // Scans on to the record of the logical track at (cylinder, head).
  std::optional<size_t> find_record(uint64_t logical_track, uint32_t cylinder, uint32_t head);
  // The expanded bytes of that record, kept until another is expanded.
  const track_bytes& expanded(size_t record);
  // Scans the whole file.
  void scan_all();
  bool scan_ended() const { return scan_ended_; }
  // The layout's tracks, once it is known (0 before).
  uint64_t layout_tracks() const { return uint64_t{cylinders_} * heads_; }
  size_t layout_track_bytes() const { return size_t{sectors_per_track_} * dos_sector_bytes; }

  floppy_stream stream_;

 private:
  floppy_outcome boot_sector_layout(uint32_t* figure);
  bool read_sector(uint64_t sector, std::span<uint8_t> out);
  void scan_step();

  bool sized_by_boot_;
  bool scan_ended_ = false;
  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;
  std::optional<size_t> held_record_;
  // The record of the logical track found last, so that the sectors of
  // one track do not search again.
  uint64_t found_track_ = UINT64_MAX;
  std::optional<size_t> found_record_;
  track_bytes held_;
};
