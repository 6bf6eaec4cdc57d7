// The contract of quobrant's own readers of floppy archive formats: how
// they read the file, and what opening a reader can answer. What they
// share beside it: floppy_layout.h (the layout a boot sector or the
// file's records give), floppy_stream.h (the file read in order),
// sector_index.h (the one sector model of the formats that keep sector
// IDs), track_reader.h (the formats that keep whole tracks).
//
// Each reads the file a record at a time as far as the sectors asked for
// need, in the program's own process: every bound below holds whatever the
// file claims.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "dos/disk/sector_notes.h"

// A 2.88 MB floppy holds 5760 sectors; a few tracks more are allowed for
// disks formatted beyond their nominal size.
inline constexpr uint32_t floppy_most_sectors = 6144;

// The most of a file that a reader's scan of its records reads before it
// ends: a floppy of floppy_most_sectors sectors is 3 MiB, and a file that
// holds it several times over with its records' headers stays well within
// this. Past it, the file holds no more of a disk, whatever it claims.
inline constexpr uint64_t floppy_most_scan_bytes = uint64_t{16} << 20;
// The most of the file that one read for a run of sectors takes.
inline constexpr uint64_t floppy_window_bytes = 65536;

// Reads up to out.size() bytes of the file from offset; returns how many
// it read (fewer only at the end of the file or on a host error).
using floppy_read_at = std::function<size_t(uint64_t offset, std::span<uint8_t> out)>;

enum class floppy_outcome : uint8_t {
  laid_out,     // the disk's sectors can be read
  sector_size,  // figure: the size of the disk's sectors, not 512 bytes
  too_large,    // figure: the number of sectors its layout gives
  no_layout,    // no layout of a disk can be found in it
  unreadable,   // its data cannot be trusted (a CRC of the whole that does not match)
};

// The doubt of an image read although the checksum over its whole file
// fails: each sector's own check may still hold, but nothing vouches for
// the bytes as the file holds them.
inline constexpr std::string_view checksum_doubt = "the image's checksum does not hold";

// The disk that a reader finds in a file: the contract the medium on the
// host side (src/dos/images/floppy_medium.cpp) reads through.
class floppy_reader {
 public:
  virtual ~floppy_reader() = default;
  // Finds the disk's layout; *figure as floppy_outcome says. Called
  // once, before the sectors are read.
  virtual floppy_outcome open(uint32_t* figure) = 0;
  // Before open: the file, unchanged, passed open's check of the whole
  // file at an earlier insertion, so a reader whose check reads all of it
  // (a CRC of the whole) need not read it again.
  virtual void passed_whole_check() {}
  // Before open: a disk whose check of the whole fails (a CRC that does
  // not match) is laid out all the same, as a rescuer asks who keeps what
  // can be read, and doubt() then says why its bytes may be wrong.
  virtual void read_in_doubt() {}
  // Why the sectors that read may hold wrong bytes (a constant text, such
  // as checksum_doubt); empty when the file's own checks hold, or it has
  // none.
  virtual std::string_view doubt() const { return {}; }
  virtual uint64_t sector_count() const = 0;
  // As sector_source::read: 0, or dos_data_error for the first sector that
  // cannot be read (or that the file no longer holds); *good counts the
  // sectors read whole before it.
  virtual uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) = 0;
  // Once open, for the run's record: what the reader knows of the disk's
  // sectors that a read of each does not say (a flux capture's sectors
  // that only a later revolution gave). The medium reads every sector
  // for the ones that cannot be read; a reader adds only the rest.
  virtual void note_known_sectors(sector_notes&) {}
};
