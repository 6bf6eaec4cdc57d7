// What the readers of QRST and CFI images share (track_reader.h): the scan
// as far as a track, the layout, and the reads of sectors.
#include "dos/images/track_reader.h"

#include <algorithm>

#include "dos/bytes.h"

track_reader::track_reader(floppy_read_at read_at, uint64_t start, bool sized_by_boot, bool scans_ahead)
    : stream_(std::move(read_at), start, !scans_ahead), sized_by_boot_(sized_by_boot) {}

std::optional<size_t> track_reader::find_record(uint64_t logical_track, uint32_t cylinder, uint32_t head) {
  if (logical_track == found_track_) return found_record_;
  for (;;) {
    // A scan that ends inside a record still keeps the record.
    if (const std::optional<size_t> record = record_of(logical_track, cylinder, head)) {
      found_track_ = logical_track;
      found_record_ = record;
      return record;
    }
    if (scan_ended_) return std::nullopt;
    scan_step();
  }
}

// One record more, unless the scan has read as much as a floppy's file
// could take.
void track_reader::scan_step() {
  scan_ended_ = stream_.offset() > floppy_most_scan_bytes || !scan_next();
  if (scan_ended_) scan_finished();
}

void track_reader::scan_all() {
  while (!scan_ended_) scan_step();
}

const track_reader::track_bytes& track_reader::expanded(size_t record) {
  if (held_record_ != record) {
    // Each format's expand sets the whole of it: kept at its size, the
    // buffer is not filled with zeros again for every track.
    expand(record, &held_);
    held_record_ = record;
  }
  return held_;
}

// The layout from the boot sector, the first of track 0 at head 0: laid
// out, no layout when it gives none, or sector size when it names other
// sectors and the format has no size of its own.
floppy_outcome track_reader::boot_sector_layout(uint32_t* figure) {
  const std::optional<size_t> record = find_record(0, 0, 0);
  if (!record) return floppy_outcome::no_layout;
  const track_bytes& track = expanded(*record);
  if (track.size() < dos_sector_bytes) return floppy_outcome::no_layout;
  const std::span<const uint8_t> boot = std::span(track).first(dos_sector_bytes);
  if (parameter_block_layout(boot, &cylinders_, &heads_, &sectors_per_track_)) return floppy_outcome::laid_out;
  if (const uint32_t other = other_boot_sector_size(boot); sized_by_boot_ && other != 0) {
    *figure = other;
    return floppy_outcome::sector_size;
  }
  return floppy_outcome::no_layout;
}

floppy_outcome track_reader::open(uint32_t* figure) {
  *figure = 0;
  if (const floppy_outcome outcome = open_header(); outcome != floppy_outcome::laid_out) return outcome;
  floppy_outcome outcome = boot_sector_layout(figure);
  if (outcome == floppy_outcome::sector_size) return outcome;
  if (outcome != floppy_outcome::laid_out) {
    cylinders_ = heads_ = sectors_per_track_ = 0;
    outcome = fallback_layout(&cylinders_, &heads_, &sectors_per_track_, figure);
    if (outcome != floppy_outcome::laid_out) return outcome;
  }
  outcome = layout_outcome(cylinders_, heads_, sectors_per_track_, figure);
  if (outcome != floppy_outcome::laid_out) cylinders_ = heads_ = sectors_per_track_ = 0;
  // The track held was expanded before its length was known.
  held_record_.reset();
  return outcome;
}

// A sector as a controller finds it: the sector numbered n of the track
// read at its cylinder and head lies n - 1 sectors into the track.
bool track_reader::read_sector(uint64_t sector, std::span<uint8_t> out) {
  if (sector >= sector_count()) return false;
  const uint64_t logical_track = sector / sectors_per_track_;
  const auto cylinder = static_cast<uint32_t>(logical_track / heads_);
  const auto head = static_cast<uint32_t>(logical_track % heads_);
  const std::optional<size_t> record = find_record(logical_track, cylinder, head);
  if (!record) return false;
  const track_bytes& track = expanded(*record);
  const uint64_t at = sector % sectors_per_track_ * dos_sector_bytes;
  if (at + dos_sector_bytes > track.size()) return false;
  std::copy_n(track.begin() + static_cast<std::ptrdiff_t>(at), dos_sector_bytes, out.begin());
  return true;
}

uint16_t track_reader::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  for (uint32_t n = 0; n < count; ++n, ++*good)
    if (!read_sector(first + n, out.subspan(size_t{n} * dos_sector_bytes, dos_sector_bytes))) return dos_data_error;
  return dos_ok;
}
