// The disk in a flux image (SCP, KryoFlux) or a bit-cell image (HFE): a
// reader over its tracks' revolutions, each decoded as a PC's controller
// reads it (flux_pll.h, mfm_track.h). What each format gives is the
// revolutions of a track; what this one gives is the sectors.
//
// A track is decoded when a read first reaches it, a revolution at a
// time: the first revolution gives every sector whose ID and data CRCs
// both hold there, and a later one is decoded only for a sector that the
// ones before did not give. A sector that no revolution gives whole is
// unreadable, as a bad sector is everywhere else; so is one found only
// under an ID that names another cylinder or head than the track it was
// read from (a track table that lies must never give another track's
// sectors), one of another size than 512 bytes, and one the file has no
// track for. Only the track being read is held: its flux, its cells and
// its sectors; and the work on one track is bounded (8 Mi intervals
// through the separator), however many revolutions a file claims.
//
// The layout is the boot sector's, as for the other readers; without
// one, the tracks the file holds and the sectors of its first track give
// it. A first track that holds no IBM-format sector at all makes no disk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/flux_pll.h"
#include "dos/images/floppy_reader.h"
#include "dos/images/mfm_track.h"

// One revolution as a format gives it: flux intervals in nanoseconds, or
// (a bit-cell image) the cells themselves.
struct flux_revolution {
  std::vector<uint32_t> intervals_ns;
  flux_cells cells;
  bool holds_cells = false;
};

// Why a disk's sectors were read as they were, for the record.
struct flux_disk_tally {
  uint32_t later_revolution = 0;  // sectors that a revolution after the first gave
  uint32_t unreadable = 0;        // sectors that no revolution gave (each counted once)
};

class flux_disk_reader : public floppy_reader {
 public:
  floppy_outcome open(uint32_t* figure) override;
  uint64_t sector_count() const override { return uint64_t{cylinders_} * heads_ * sectors_per_track_; }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;
  const flux_disk_tally& tally() const { return tally_; }
  // The sectors that only a later revolution gave, for the run's record.
  void note_known_sectors(sector_notes& notes) override;

 protected:
  // Reads what the format reads first (its header, its table of tracks):
  // false when the file holds no disk of the format.
  virtual bool scan() = 0;
  // Once scanned: the check of the whole file that the format keeps, if
  // any (false: it fails).
  virtual bool whole_file_holds() { return true; }
  // How many tracks a side (cylinders) and sides the file says it holds.
  virtual uint32_t file_cylinders() const = 0;
  virtual uint32_t file_heads() const = 0;
  // How many revolutions the file holds of the track at (cylinder, head):
  // 0 when it holds none.
  virtual uint32_t revolutions(uint32_t cylinder, uint32_t head) = 0;
  // Revolution n of the track into into: false when it cannot be read (a
  // record that lies, the file cut short).
  virtual bool load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) = 0;

 private:
  // The sectors of revolution n of the track, into decoded_: MFM, else FM.
  bool decode_revolution(uint32_t cylinder, uint32_t head, uint32_t n);
  bool find_layout(uint32_t* figure, floppy_outcome* outcome);
  // The sector (numbered from 1) of the track, decoding it as far as it
  // needs: nullptr when no revolution gives it.
  const uint8_t* sector_of(uint32_t cylinder, uint32_t head, uint32_t number);
  void start_track(uint32_t cylinder, uint32_t head);

  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;
  flux_revolution revolution_;
  decoded_track decoded_;
  flux_disk_tally tally_;

  // The track being read: its sectors as far as its revolutions have given them.
  bool track_held_ = false;
  uint32_t track_cylinder_ = 0, track_head_ = 0;
  uint32_t track_revolutions_ = 0, next_revolution_ = 0;
  uint64_t track_intervals_ = 0;  // the separator's work on it so far, against a bound
  std::vector<uint8_t> track_bytes_;  // sectors_per_track_ sectors of 512 bytes
  std::vector<bool> track_given_;
  std::vector<bool> counted_unreadable_;  // of the whole disk, so that each is counted once
  std::vector<bool> from_later_revolution_;  // of the whole disk
};
