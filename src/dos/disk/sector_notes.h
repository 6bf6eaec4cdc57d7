// What the run knows of a disk's sectors beyond their bytes, for its
// record (the report's disks): the sectors known to be unreadable, from
// whatever told of them (a format's flags, a sector the file does not
// hold, a read that failed, the missing tail of a short image), and the
// sectors that a flux capture gave only on a later revolution of its
// track. Sectors are the medium's own 512-byte sectors, numbered from 0
// at its start (a partitioned disk's from its partition table, not its
// volume's boot sector). Each kind is kept as sorted ranges, merged, so
// that a sector told of twice is one sector.
//
// A medium or a reader fills one (sector_source::note_known_sectors,
// floppy_reader::note_known_sectors); the layer notes the reads that
// fail on it as the run meets them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Sorted, disjoint, non-adjacent ranges of sectors, first and last.
using sector_ranges = std::vector<std::pair<uint64_t, uint64_t>>;

class sector_notes {
 public:
  // [first, last] cannot be read.
  void unreadable(uint64_t first, uint64_t last) { add(unreadable_, first, last); }
  // [first, last] read whole only on a revolution after a track's first.
  void later_revolution(uint64_t first, uint64_t last) { add(later_revolution_, first, last); }
  // Everything other holds, here too.
  void add_all(const sector_notes& other);

  const sector_ranges& unreadable_ranges() const { return unreadable_; }
  const sector_ranges& later_revolution_ranges() const { return later_revolution_; }
  uint64_t later_revolution_count() const;
  void clear() {
    unreadable_.clear();
    later_revolution_.clear();
  }

 private:
  static void add(sector_ranges& ranges, uint64_t first, uint64_t last);

  sector_ranges unreadable_;
  sector_ranges later_revolution_;
};
