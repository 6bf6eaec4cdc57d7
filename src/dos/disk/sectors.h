// The sectors of a disk: what a raw image, an archive image that libdsk
// decoded, or a real floppy drive gives the FAT reader above it.
//
// A sector that could not be read (flagged when the disk was imaged, marked
// unfinished in a rescue map, a read error of a real drive, or lying in the
// missing tail of a short image) reads as dos_data_error, never as bytes.
//
// One sector_source stands for one medium as it was when it was opened:
// one insertion of a floppy, one state of an image file. A medium_source
// is where the media come from (an image file's path, a drive) and opens a
// fresh sector_source for whatever is in it now.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/bytes.h"
#include "dos/images/archive_image.h"
#include "dos/disk/sector_notes.h"
#include "dos/dos.h"

class sector_source {
 public:
  virtual ~sector_source() = default;

  // The sectors that the medium holds, as far as it knows (a short image
  // holds fewer than its volume needs).
  virtual uint64_t sector_count() = 0;
  // Reads count sectors from first into out (count * dos_sector_bytes bytes).
  // Returns 0, or the DOS error of the first sector that failed:
  // dos_data_error for one that cannot be read or lies past the end of the
  // medium, dos_drive_not_ready when no medium is in the drive or another
  // one has taken its place. *good is always set: the sectors read whole
  // before the failure.
  virtual uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) = 0;
  // Whether the medium is no longer the one this source was opened on: a
  // new image file at the path (size, time or inode), a new floppy in the
  // drive, no floppy at all. A changed medium is a new disk: the caller
  // opens a new source for it and forgets what it read through this one.
  // After a change a source gives either the old medium's sectors (a copy
  // held in memory, a file that was replaced rather than rewritten) or
  // dos_drive_not_ready, never the new medium's sectors as the old one's.
  virtual bool changed() = 0;
  // Why the sectors that read may hold wrong bytes (a constant text: an
  // image read in doubt, whose checksum of the whole does not hold); empty
  // for a medium whose bytes are trusted as they read.
  virtual std::string_view doubt() { return {}; }
  // What the medium knows of its sectors without the run's reads of them
  // (a format's flags, the sectors an image does not hold), into notes, for
  // the run's record; the layer adds the reads that failed. Nothing, for a
  // medium that knows only what its reads say (a raw image, a drive).
  virtual void note_known_sectors(sector_notes&) {}
};

// Where a drive's media come from.
class medium_source {
 public:
  virtual ~medium_source() = default;

  // The medium that is in the drive now, as a new source. Returns 0;
  // dos_drive_not_ready when the drive is empty; dos_general_failure when
  // what is there cannot be read as sectors. On failure *why says why, for
  // a person ("no disk in the drive", "a block device that cannot be
  // opened: permission denied").
  virtual uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string* why) = 0;
};

// Sectors held in memory: image bytes given whole, or an archive image that
// was decoded with a flag for each sector that could not be read. A sector
// with no flag of its own, and a last sector that the bytes do not fill,
// cannot be read. The copy never changes.
class memory_sectors : public sector_source {
 public:
  memory_sectors(std::vector<uint8_t> bytes, std::vector<bool> unreadable);

  uint64_t sector_count() override { return bytes_.size() / dos_sector_bytes; }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;
  bool changed() override { return false; }
  // The flagged sectors, and those with no flag of their own.
  void note_known_sectors(sector_notes& notes) override;

 private:
  std::vector<uint8_t> bytes_;
  std::vector<bool> unreadable_;
};

// The sectors of an archive image that read_archive_image decoded, with
// its flags.
std::unique_ptr<sector_source> sectors_of_archive(archive_image image);

// How one attempt at a run of sectors on the host went.
enum class run_result : uint8_t {
  read,       // every byte of the run is in out
  failed,     // a read error somewhere in the run
  no_medium,  // the drive is empty, or its medium has been changed
};
using run_reader = std::function<run_result(uint64_t first, uint32_t count, std::span<uint8_t> out)>;

// A read as sector_source::read gives it, over a host that reads runs of
// sectors: the whole run in one request; after a failure, sector by sector,
// each given up to tries attempts (DOS tries three times) before it counts
// as unreadable.
uint16_t read_with_retries(const run_reader& read_run, uint64_t first, uint32_t count, std::span<uint8_t> out,
                           uint32_t* good, int tries);
