// What quobrant's own readers of floppy archive formats (imd_image.h,
// td0_image.h) share: how they read the file, what opening a volume can
// answer, the layout that a DOS boot sector gives, and the file read in
// order through a buffer.
//
// Both read the file a record at a time as far as the sectors asked for
// need, in the program's own process: every bound below holds whatever the
// file claims.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// A 2.88 MB floppy holds 5760 sectors; a few tracks more are allowed for
// disks formatted beyond their nominal size.
inline constexpr uint32_t floppy_most_sectors = 6144;

inline constexpr uint32_t floppy_sector_bytes = 512;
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
  laid_out,     // the volume's sectors can be read
  sector_size,  // figure: the size of the disk's sectors, not 512 bytes
  too_large,    // figure: the number of sectors its layout gives
  no_layout,    // no layout of a disk can be found in it
  unreadable,   // its data cannot be trusted (a CRC of the whole that does not match)
};

// The volume that a reader finds in a file: the contract the medium on the
// host side (src/dos/unix/floppy_medium.cpp) reads through.
class floppy_reader {
 public:
  virtual ~floppy_reader() = default;
  // Finds the volume's layout; *figure as floppy_outcome says. Called
  // once, before the sectors are read.
  virtual floppy_outcome open(uint32_t* figure) = 0;
  // Before open: the file, unchanged, passed open's check of the whole
  // file at an earlier insertion, so a reader whose check reads all of it
  // (a CRC of the whole) need not read it again.
  virtual void passed_whole_check() {}
  virtual uint64_t sector_count() const = 0;
  // As sector_source::read: 0, or dos_data_error for the first sector that
  // cannot be read (or that the file no longer holds); *good counts the
  // sectors read whole before it.
  virtual uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) = 0;
};

// The layout that a boot sector's parameter block gives, as DOS reads a
// floppy: the boot sector begins with an x86 jump, or with a parameter
// block where the jump would be. The total is the 16-bit one: no floppy
// needs more. false when it gives none.
bool parameter_block_layout(std::span<const uint8_t> boot, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors);

// What a layout of cylinders, heads and sectors per track comes to: laid
// out, or no layout (none at all) or too large (*figure the sectors).
floppy_outcome layout_outcome(uint32_t cylinders, uint32_t heads, uint32_t sectors, uint32_t* figure);

// The volume's layout as DOS reads a floppy: the boot sector's when the
// reader found one there (and set the three from it), else the one that
// records_layout finds in the file's own records, from zero; then what
// layout_outcome makes of it.
template <typename layout_of_records>
floppy_outcome volume_layout(bool from_boot, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors,
                             uint32_t* figure, layout_of_records&& records_layout) {
  if (!from_boot) {
    *cylinders = *heads = *sectors = 0;
    if (const floppy_outcome outcome = records_layout(figure); outcome != floppy_outcome::laid_out) return outcome;
  }
  return layout_outcome(*cylinders, *heads, *sectors, figure);
}

// The sector sizes of a file's records, counted for the commonest: the
// layout of a file without a usable boot sector is in that size.
class size_tally {
 public:
  void add(uint32_t size);
  bool empty() const { return tally_.empty(); }
  // The commonest size, the smaller of two as common.
  uint32_t commonest() const;

 private:
  std::vector<std::pair<uint32_t, size_t>> tally_;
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

// The records that stand for their tracks, by the track each names, for
// a reader's search: built from its track records (cylinder, head) and
// what standing_track_records made of them.
class standing_track_index {
 public:
  standing_track_index() = default;
  template <typename track_record>
  standing_track_index(std::span<const track_record> tracks, const std::vector<bool>& standing) {
    for (size_t n = 0; n < tracks.size(); ++n)
      if (standing[n]) by_track_.emplace_back(key(tracks[n].cylinder, tracks[n].head), static_cast<uint32_t>(n));
    std::sort(by_track_.begin(), by_track_.end());
  }
  // The record that stands for the track at (cylinder, head), or -1.
  int64_t at(uint32_t cylinder, uint32_t head) const;

 private:
  static uint32_t key(uint32_t cylinder, uint32_t head) { return cylinder << 8 | head; }
  std::vector<std::pair<uint32_t, uint32_t>> by_track_;  // (cylinder << 8 | head, record), sorted
};

// Of a track's sector records (their IDs: id_cylinder, id_head, number),
// the one whose ID names the sector; nullptr when none does, or when two
// do, which cannot be told apart.
template <typename sector_record>
const sector_record* sector_named(std::span<const sector_record> track, uint32_t cylinder, uint32_t head,
                                  uint32_t number) {
  const sector_record* match = nullptr;
  for (const sector_record& record : track) {
    if (record.id_cylinder != cylinder || record.id_head != head || record.number != number) continue;
    if (match != nullptr) return nullptr;
    match = &record;
  }
  return match;
}

// The same for every sector of a track in one pass: by_number[n - 1] is
// the index in track of the one record whose ID names sector n, or -1.
template <typename sector_record>
void sectors_named(std::span<const sector_record> track, uint32_t cylinder, uint32_t head,
                   std::span<int32_t> by_number) {
  constexpr int32_t none = -1, two = -2;
  std::fill(by_number.begin(), by_number.end(), none);
  for (size_t n = 0; n < track.size(); ++n) {
    const sector_record& record = track[n];
    if (record.id_cylinder != cylinder || record.id_head != head || record.number == 0 ||
        record.number > by_number.size())
      continue;
    int32_t& named = by_number[record.number - 1u];
    named = named == none ? static_cast<int32_t>(n) : two;
  }
  std::replace(by_number.begin(), by_number.end(), two, none);
}

// The runs of the packed formats (CopyQM's blocks, QRST's pairs) are
// mostly a few bytes long, where a call to copy or fill them costs more
// than the bytes. Where the output has room (to_room bytes from `to` on),
// and for a copy the input too, sixteen bytes are moved at once: the bytes
// past the run's end are written over by what comes after it.
inline constexpr size_t floppy_short_run = 16;

inline void put_copied(uint8_t* to, size_t to_room, const uint8_t* from, size_t from_room, size_t count) {
  if (count <= floppy_short_run && to_room >= floppy_short_run && from_room >= floppy_short_run)
    std::memcpy(to, from, floppy_short_run);
  else
    std::copy_n(from, count, to);
}

inline void put_repeated(uint8_t* to, size_t to_room, size_t count, uint8_t byte) {
  if (count <= floppy_short_run && to_room >= floppy_short_run) {
    std::array<uint8_t, floppy_short_run> run;
    run.fill(byte);
    std::memcpy(to, run.data(), floppy_short_run);
  } else {
    std::fill_n(to, count, byte);
  }
}

// The file read in order through a buffer, for a scan of its records;
// read_at still reaches any part of it.
class floppy_stream {
 public:
  // The stream starts at offset. Its buffer keeps, behind its place, the
  // last floppy_window_bytes and more that it read, for readers that
  // gather a run of sectors after the scan has passed them; a reader that
  // never looks back asks for none (keeps_behind false), and its buffer is
  // then one read, which stays in the processor's cache as it is parsed.
  explicit floppy_stream(floppy_read_at read_at, uint64_t offset = 0, bool keeps_behind = true);
  size_t read_at(uint64_t offset, std::span<uint8_t> out) const { return read_at_(offset, out); }
  uint64_t offset() const { return offset_; }
  // From the buffer inline, as a scan reads most of its bytes.
  bool next(uint8_t* byte) {
    if (at_ == held_) return next_after_refill(byte);
    *byte = buffer_[at_++];
    ++offset_;
    return true;
  }
  bool take(std::span<uint8_t> out) {
    if (held_ - at_ < out.size()) return pass(out.size(), out.data());
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
    at_ += out.size();
    offset_ += out.size();
    return true;
  }
  bool skip(size_t count) { return pass(count, nullptr); }
  // Moves the stream to offset, from the buffer when it holds it.
  void seek(uint64_t offset);
  // What the buffer holds from the stream's place on, read first when it
  // holds nothing: empty at the end of the file. For a reader that parses
  // in place; advance passes over what it used of it.
  std::span<const uint8_t> ahead() {
    if (at_ == held_ && !refill()) return {};
    return buffer_.subspan(at_, held_ - at_);
  }
  void advance(size_t count) {
    at_ += count;
    offset_ += count;
  }
  // Copies what the buffer holds of the file at offset, when it holds all
  // of it.
  bool copy_held(uint64_t offset, std::span<uint8_t> out) const;
  // The buffer's bytes of the file at offset, when it holds all of them;
  // empty otherwise. Valid until the stream moves on.
  std::span<const uint8_t> held(uint64_t offset, size_t size) const;
  // From the buffer when it holds them, else read: whether all of out came.
  bool fetch(uint64_t offset, std::span<uint8_t> out) const {
    return copy_held(offset, out) || read_at(offset, out) == out.size();
  }

 private:
  bool next_after_refill(uint8_t* byte);
  bool pass(size_t count, uint8_t* into);
  bool refill();

  floppy_read_at read_at_;
  // Not filled with zeros first: a volume is opened at every insertion,
  // and most read little of their buffer then.
  std::unique_ptr<uint8_t[]> storage_;
  std::span<uint8_t> buffer_;
  size_t behind_ = 0;           // the most that a refill keeps of what was read
  uint64_t buffer_offset_ = 0;  // of buffer_[0] in the file
  size_t at_ = 0;
  size_t held_ = 0;
  uint64_t offset_ = 0;
};

// Where a reader finds a sector: stored in the file as it is (its 512
// bytes at offset), made another way (a fill byte, an encoded block), or
// not at all.
struct floppy_place {
  enum class kind : uint8_t { unreadable, stored, other };
  kind what = kind::unreadable;
  uint64_t offset = 0;
};

// The reads of a reader's sectors, as sector_source::read gives them:
// stored sectors that follow one another in the file, close enough, come
// in one read of the file; an other sector is made by the reader; the
// first that cannot be read (or that the file no longer holds) ends the
// read with dos_data_error.
class floppy_sector_reader {
 public:
  struct calls {
    uint64_t sector_count;
    std::function<floppy_place(uint64_t sector)> place_at;
    std::function<bool(uint64_t sector, std::span<uint8_t> out)> make_other;
    // The file's bytes at offset: whether all of out came.
    std::function<bool(uint64_t offset, std::span<uint8_t> out)> fetch;
  };

  uint16_t read(const calls& reader, uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good);

 private:
  bool read_span(const calls& reader, std::span<const uint64_t> offsets, std::span<uint8_t> out);

  std::vector<uint8_t> window_;
  std::vector<uint64_t> offsets_;
};
