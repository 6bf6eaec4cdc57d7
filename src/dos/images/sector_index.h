// The one sector model of the formats that keep a record for each sector
// (ImageDisk, TeleDisk, DSK and EDSK, SAP, LDBS, ApriDisk; YDSK, whose
// sectors simply follow one another): where each sector of the disk
// lies, or that it cannot be read and why, found a track at a time as the
// reads reach it; and the reads themselves, a run of sectors stored one
// after another in the file taken in one read. Each format keeps only its
// own scan of the file and its own decoding.
//
// A sector is found as a controller finds it: on the track read at its
// cylinder and head, the sector whose ID names that cylinder, head and
// number. What the formats make of two records for one track or one
// sector, and of their flags, is each format's own.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dos/images/floppy_layout.h"
#include "dos/images/floppy_reader.h"

// Why a sector of the disk cannot be read.
enum class sector_fault : uint8_t {
  none,          // it can be read
  missing,       // the file holds no record of it: no track, no sector, the file's end
  flagged,       // the format, or the controller that read the disk, says its data are not the disk's
  damaged,       // its record does not agree with itself or with what follows it
  other_size,    // it is not a sector of 512 bytes
  ambiguous,     // records that cannot be told apart name it
  failed_check,  // its bytes do not give the check the format keeps of them (a CRC)
};

// Where a sector's bytes lie: stored in the file as they are (512 bytes
// at offset), one byte that fills it, encoded (the format decodes and
// checks it), or nowhere it can be read from.
struct sector_place {
  enum class kind : uint8_t { unreadable, stored, filled, encoded };
  kind what = kind::unreadable;
  sector_fault why = sector_fault::missing;  // of an unreadable one
  uint8_t fill = 0;     // filled: its every byte; encoded: the format's encoding
  uint8_t check = 0;    // encoded: what the format checks its bytes against, or how far it has
  uint32_t detail = 0;  // encoded: what the format needs beside the offset (a length, a record)
  uint64_t offset = 0;  // stored, encoded: of its bytes in the file

  bool readable() const { return what != kind::unreadable; }
  static sector_place stored_at(uint64_t offset) { return {kind::stored, sector_fault::none, 0, 0, 0, offset}; }
  static sector_place filled_with(uint8_t byte) { return {kind::filled, sector_fault::none, byte, 0, 0, 0}; }
  static sector_place encoded_at(uint64_t offset, uint8_t encoding, uint8_t check, uint32_t detail) {
    return {kind::encoded, sector_fault::none, encoding, check, detail, offset};
  }
  static sector_place unreadable_for(sector_fault why) { return {kind::unreadable, why, 0, 0, 0, 0}; }
};

// Whether the controller's status bytes, as a DSK, EDSK or LDBS image
// keeps them for a sector, say that its bytes are not the disk's: ST1 01h
// or ST2 01h (a missing address mark), ST1 04h (no data: the sector was
// not found), ST1 10h (an overrun: bytes were lost on the way), ST1 20h or
// ST2 20h (a CRC error in the ID or the data), and ST1 40h, which libdsk
// takes for a deleted mark and answers with the next sector's bytes. A
// deleted-data mark (ST2 40h) alone is no error: the bytes were read whole.
// The other bits (end of cylinder, a wrong or bad cylinder, the scan bits)
// tell how the controller found the sector, not what its data hold.
inline bool fdc_status_says_no_data(uint8_t st1, uint8_t st2) {
  constexpr uint8_t st1_bad = 0x01 | 0x04 | 0x10 | 0x20 | 0x40;
  constexpr uint8_t st2_bad = 0x01 | 0x20;
  return (st1 & st1_bad) != 0 || (st2 & st2_bad) != 0;
}

// A track record as a scan found it: the track its header names, and
// whether the header failed a check of the format's own (a CRC that does
// not hold, a field no tool writes).
struct floppy_track_claim {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  bool damaged = false;
};

// Which of a file's track records, in the file's order, stand for the
// track they name. A damaged header names nothing. Of the others, one
// stands when it is the only one to name its track, or the only one of
// those that lies in the file's order (after the record before it and
// before the one after it, by cylinder and head): a header whose place
// contradicts the order is one that damage relabelled, and should two
// name one track where the order cannot tell them apart, neither is
// taken for it, whatever each holds.
std::vector<bool> standing_track_records(std::span<const floppy_track_claim> claims);

// A sector's record as a scan of the whole file found it, for a format
// whose records name their tracks (ImageDisk, TeleDisk).
struct id_sector {
  uint8_t id_cylinder = 0;  // the sector's ID, as the controller read it
  uint8_t id_head = 0;
  uint8_t number = 0;
  uint32_t size = 0;    // 0: a size no controller reads
  sector_place place;   // as the record says, whatever its size
};

// The track records of a file scanned whole and their sectors' records,
// in the file's order; once settled, the records that stand for their
// tracks (standing_track_records) found by the track they name.
class id_track_table {
 public:
  // zero_size_unknown: a record of size 0 names no size of the disk's.
  explicit id_track_table(bool zero_size_unknown) : zero_size_unknown_(zero_size_unknown) {
    sectors_.reserve(2880);  // a 1.44 MB floppy's, without growing on the way
  }

  // Whether a track of that many sectors more stays within the bounds:
  // 1024 tracks (a floppy has at most 2 times 86) and four times a
  // floppy's sectors, so that a damaged file cannot make the scan hold
  // more than any disk could.
  bool has_room(size_t sectors) const {
    return tracks_.size() < most_tracks && sectors_.size() + sectors <= most_sectors;
  }
  // Inline, as the scan adds every sector of the file.
  void add_track(uint8_t cylinder, uint8_t head, bool damaged) {
    tracks_.push_back({cylinder, head, damaged, sectors_.size(), 0});
  }
  // To the track added last.
  void add_sector(const id_sector& sector) {
    sectors_.push_back(sector);
    ++tracks_.back().count;
  }
  // Once the scan has ended: which records stand for their tracks.
  void settle();

  // The boot sector's place (cylinder 0, head 0, sector 1), when the first
  // track is one of 512-byte sectors: a first track of other sectors is no
  // DOS disk, whatever it holds.
  sector_place boot_place() const;
  // The layout that the standing tracks give: the highest cylinder and
  // head, the longest track, and the commonest sector size (the smaller of
  // two as common), which must be 512 bytes; else the size of the first
  // sector of the first track, as a controller reading the disk's first
  // ID would find it.
  floppy_outcome layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors, uint32_t* figure) const;
  // The places of the sectors of the track at (cylinder, head), numbered
  // from 1: each the one record of the standing track whose ID names it.
  void resolve(uint32_t cylinder, uint32_t head, std::span<sector_place> track);

 private:
  // A floppy has at most 2 times 86 tracks: the bounds keep a damaged file
  // from making the scan hold more than any disk could.
  static constexpr size_t most_tracks = 1024;
  static constexpr size_t most_sectors = 4 * size_t{floppy_most_sectors};

  struct track_record {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    bool damaged = false;  // its header failed the format's check
    size_t first = 0;      // its sectors in sectors_
    size_t count = 0;
  };
  // The record that stands for the track at (cylinder, head), or nullptr.
  const track_record* standing_track(uint32_t cylinder, uint32_t head) const;
  std::span<const id_sector> sectors_of(const track_record& track) const;
  static uint32_t key(uint32_t cylinder, uint32_t head) { return cylinder << 8 | head; }

  bool zero_size_unknown_;
  std::vector<track_record> tracks_;
  std::vector<id_sector> sectors_;
  std::vector<bool> standing_;                            // of tracks_
  std::vector<std::pair<uint32_t, uint32_t>> by_track_;  // (key, record) of the standing ones, sorted
  std::vector<int32_t> named_;                            // of the track being resolved
};

// A reader over the sector model: the format's part is its scan, where
// the boot sector and every track's sectors lie, the layout its records
// give, and its decoding; the places, the layout as DOS reads it and the
// reads are this one's.
class sector_index_reader : public floppy_reader {
 public:
  // Scans what the format reads first, then finds the layout: the boot
  // sector's, else the records'.
  floppy_outcome open(uint32_t* figure) override;
  uint64_t sector_count() const override { return places_.size(); }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override;
  // Once open: why the sector cannot be read (none when it can, as far as
  // its record goes; a check that its bytes fail is found when they are
  // read).
  sector_fault fault_at(uint64_t sector);

 protected:
  // Reads what the format reads before the layout (its header, its
  // directory, its whole scan where it needs one): false when the file
  // has no disk of the format.
  virtual bool scan() = 0;
  // Where the boot sector lies, when the first track holds one of 512
  // bytes; unreadable otherwise.
  virtual sector_place boot_place() = 0;
  // The layout that the format's records give, into the three (zero when
  // called), when the boot sector gives none.
  virtual floppy_outcome records_layout(uint32_t* figure) = 0;
  // The places of the sectors of the track at (cylinder, head), numbered
  // from 1, into track, which holds as many sectors as the layout's
  // tracks, all missing. Called once a track, when a read first reaches it.
  virtual void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) = 0;
  // The file's bytes at offset: whether all of out came.
  virtual bool fetch(uint64_t offset, std::span<uint8_t> out) = 0;
  // The file's bytes at offset, where the format holds them in memory
  // already (empty where it does not): a run of stored sectors is then
  // copied from there, not read again.
  virtual std::span<const uint8_t> held(uint64_t, size_t) { return {}; }
  // An encoded sector's 512 bytes into out: the format's decoding and
  // check, which may find the place unreadable from then on.
  virtual bool decode(sector_place& place, std::span<uint8_t> out);
  // Once the layout is known, before any read: a format that places
  // every sector at once, from records of the whole file, does so here.
  virtual void after_layout() {}

  // The bytes of a readable place, into out's first 512 bytes.
  bool place_bytes(sector_place& place, std::span<uint8_t> out);

  uint32_t cylinders_ = 0, heads_ = 0, sectors_per_track_ = 0;

 private:
  sector_place& place_at(uint64_t sector);
  uint32_t stored_run(uint64_t first, uint64_t end, bool* adjoining);
  bool read_stored(uint64_t first, uint32_t count, bool adjoining, std::span<uint8_t> out);

  std::vector<sector_place> places_;  // the disk's sectors, in logical order
  std::vector<bool> track_resolved_;  // whose places have been found
  std::vector<uint8_t> window_;       // a run of stored sectors with bytes between them
};

// A reader of a format whose scan reads the whole file before it takes a
// record for its track (ImageDisk, TeleDisk): the boot sector, the layout
// the records give and every track's places are its table's, which its
// scan fills and settles.
class id_table_reader : public sector_index_reader {
 protected:
  explicit id_table_reader(bool zero_size_unknown) : table_(zero_size_unknown) {}

  sector_place boot_place() override { return table_.boot_place(); }
  floppy_outcome records_layout(uint32_t* figure) override {
    return table_.layout(&cylinders_, &heads_, &sectors_per_track_, figure);
  }
  void resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) override {
    table_.resolve(cylinder, head, track);
  }

  id_track_table table_;
};
