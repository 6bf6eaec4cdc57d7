// The sectors of a disk: what a raw image, an archive image that libdsk
// decoded, or a real floppy drive gives the FAT reader above it.
//
// A sector that could not be read (flagged when the disk was imaged, marked
// unfinished in a rescue map, a read error of a real drive, or lying in the
// missing tail of a short image) reads as dos_data_error, never as bytes.
#pragma once

#include <cstdint>
#include <span>

#include "dos/dos.h"

inline constexpr uint32_t sector_bytes = 512;

class sector_source {
 public:
  virtual ~sector_source() = default;

  // The sectors that the medium holds, as far as it knows (a short image
  // holds fewer than its volume needs).
  virtual uint64_t sector_count() = 0;
  // Reads count sectors from first into out (count * sector_bytes bytes).
  // Returns 0, or the DOS error of the first sector that failed:
  // dos_data_error for one that cannot be read or lies past the end of the
  // medium, dos_drive_not_ready when no medium is in the drive. *good is
  // always set: the sectors read whole before the failure.
  virtual uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) = 0;
  // Whether the medium may have changed since the last read: a new image
  // file at the path (size, time or inode), or a new floppy in a drive. A
  // changed medium is a new disk; what was read before is forgotten.
  virtual bool changed() = 0;
};
