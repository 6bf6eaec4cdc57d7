// The sectors of a flux image's tracks (flux_disk.h).
#include "dos/images/flux_disk.h"

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "dos/images/floppy_layout.h"

namespace {

constexpr uint8_t dos_size_code = 2;  // 128 << 2: 512 bytes
// The most intervals the data separator runs over for one track, every
// revolution and pass together: a real track's five revolutions are some
// 500 000. A file whose revolutions all name the same long run of flux
// could otherwise make each track cost seconds.
constexpr uint64_t most_track_intervals = uint64_t{1} << 23;

}  // namespace

bool flux_disk_reader::decode_revolution(uint32_t cylinder, uint32_t head, uint32_t n) {
  decoded_.clear();
  if (track_intervals_ >= most_track_intervals || !load_revolution(cylinder, head, n, revolution_)) return false;
  // Each pass of the separator counts against the track's budget.
  const auto pass = [this] { track_intervals_ += std::max<size_t>(revolution_.intervals_ns.size(), 1); };
  const auto holds_an_id = [this] {
    return std::any_of(decoded_.sectors.begin(), decoded_.sectors.end(), [](const track_sector& s) { return s.id_holds; });
  };
  if (revolution_.holds_cells) {
    track_intervals_ += revolution_.cells.count / 4 + 1;
    decode_track_cells(revolution_.cells, track_encoding::mfm, decoded_);
    if (!holds_an_id()) decode_track_cells(revolution_.cells, track_encoding::fm, decoded_);
    return true;
  }
  // The shortest common interval is two cells of MFM; of FM, one or two.
  const uint32_t shortest = flux_shortest_peak(revolution_.intervals_ns);
  if (shortest == 0) return true;
  pass();
  flux_to_cells(revolution_.intervals_ns, shortest / 2, revolution_.cells);
  decode_track_cells(revolution_.cells, track_encoding::mfm, decoded_);
  for (const uint32_t fm_cell : {shortest, shortest / 2}) {
    if (holds_an_id() || track_intervals_ >= most_track_intervals) break;
    pass();
    flux_to_cells(revolution_.intervals_ns, fm_cell, revolution_.cells);
    decode_track_cells(revolution_.cells, track_encoding::fm, decoded_);
  }
  return true;
}

// The boot sector's layout, else the first track's: the first revolution
// of cylinder 0, head 0 that gives its sector 1 whole, or failing that
// what its IDs say.
bool flux_disk_reader::find_layout(uint32_t* figure, floppy_outcome* outcome) {
  const uint32_t count = revolutions(0, 0);
  track_intervals_ = 0;
  bool any_id = false;
  uint32_t first_size_code = 0xFF, most_number = 0;
  for (uint32_t n = 0; n < count; ++n) {
    if (!decode_revolution(0, 0, n)) continue;
    for (const track_sector& sector : decoded_.sectors) {
      if (!sector.id_holds || sector.cylinder != 0 || sector.head != 0) continue;
      if (!any_id) first_size_code = sector.size_code;
      any_id = true;
      if (sector.size_code != dos_size_code) continue;
      most_number = std::max<uint32_t>(most_number, sector.number);
      if (sector.number != 1 || !sector.has_data || !sector.data_holds) continue;
      const std::span<const uint8_t> boot(decoded_.data.data() + sector.data_at, dos_sector_bytes);
      if (const uint32_t other = other_boot_sector_size(boot); other != 0) {
        *figure = other;
        *outcome = floppy_outcome::sector_size;
        return true;
      }
      if (parameter_block_layout(boot, &cylinders_, &heads_, &sectors_per_track_)) {
        *outcome = layout_outcome(cylinders_, heads_, sectors_per_track_, figure);
        return true;
      }
    }
  }
  if (!any_id) {
    *outcome = floppy_outcome::no_layout;
    return true;
  }
  if (most_number == 0) {
    *figure = first_size_code <= track_largest_size_code ? 128u << first_size_code : 0;
    *outcome = *figure != 0 ? floppy_outcome::sector_size : floppy_outcome::no_layout;
    return true;
  }
  cylinders_ = file_cylinders();
  heads_ = file_heads();
  sectors_per_track_ = most_number;
  *outcome = layout_outcome(cylinders_, heads_, sectors_per_track_, figure);
  return true;
}

floppy_outcome flux_disk_reader::open(uint32_t* figure) {
  *figure = 0;
  if (!scan()) return floppy_outcome::no_layout;
  if (!whole_file_holds()) return floppy_outcome::unreadable;
  floppy_outcome outcome = floppy_outcome::no_layout;
  find_layout(figure, &outcome);
  if (outcome != floppy_outcome::laid_out) {
    cylinders_ = heads_ = sectors_per_track_ = 0;
    return outcome;
  }
  track_bytes_.assign(size_t{sectors_per_track_} * dos_sector_bytes, 0);
  track_given_.assign(sectors_per_track_, false);
  counted_unreadable_.assign(static_cast<size_t>(sector_count()), false);
  from_later_revolution_.assign(static_cast<size_t>(sector_count()), false);
  track_held_ = false;
  return outcome;
}

void flux_disk_reader::start_track(uint32_t cylinder, uint32_t head) {
  track_held_ = true;
  track_cylinder_ = cylinder;
  track_head_ = head;
  track_revolutions_ = revolutions(cylinder, head);
  next_revolution_ = 0;
  track_intervals_ = 0;
  std::fill(track_given_.begin(), track_given_.end(), false);
}

const uint8_t* flux_disk_reader::sector_of(uint32_t cylinder, uint32_t head, uint32_t number) {
  if (!track_held_ || track_cylinder_ != cylinder || track_head_ != head) start_track(cylinder, head);
  uint8_t* const bytes = track_bytes_.data() + size_t{number - 1} * dos_sector_bytes;
  while (!track_given_[number - 1] && next_revolution_ < track_revolutions_) {
    const uint32_t n = next_revolution_++;
    if (!decode_revolution(cylinder, head, n)) continue;
    for (const track_sector& sector : decoded_.sectors) {
      // Only a sector of this track, whole, of 512 bytes: an ID that names
      // another track is that track's, wherever the file put it.
      if (!sector.id_holds || !sector.has_data || !sector.data_holds || sector.size_code != dos_size_code ||
          sector.cylinder != cylinder || sector.head != head || sector.number == 0 ||
          sector.number > sectors_per_track_ || track_given_[sector.number - 1])
        continue;
      std::memcpy(track_bytes_.data() + (size_t{sector.number} - 1) * dos_sector_bytes,
                  decoded_.data.data() + sector.data_at, dos_sector_bytes);
      track_given_[sector.number - 1] = true;
      // A track read again (after another was held) decodes its sectors
      // again: each is counted once, as the unreadable ones are.
      const size_t on_disk = (size_t{cylinder} * heads_ + head) * sectors_per_track_ + sector.number - 1;
      if (n > 0 && !from_later_revolution_[on_disk]) {
        from_later_revolution_[on_disk] = true;
        ++tally_.later_revolution;
      }
    }
  }
  return track_given_[number - 1] ? bytes : nullptr;
}

uint16_t flux_disk_reader::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  const uint64_t total = sector_count();
  for (uint32_t n = 0; n < count; ++n) {
    const uint64_t sector = first + n;
    if (sector >= total || out.size() < (size_t{n} + 1) * dos_sector_bytes) return dos_data_error;
    const uint64_t track = sector / sectors_per_track_;
    const auto cylinder = static_cast<uint32_t>(track / heads_), head = static_cast<uint32_t>(track % heads_);
    const auto number = static_cast<uint32_t>(sector % sectors_per_track_) + 1;
    const uint8_t* bytes = sector_of(cylinder, head, number);
    if (bytes == nullptr) {
      if (!counted_unreadable_[static_cast<size_t>(sector)]) {
        counted_unreadable_[static_cast<size_t>(sector)] = true;
        ++tally_.unreadable;
      }
      return dos_data_error;
    }
    std::memcpy(out.data() + size_t{n} * dos_sector_bytes, bytes, dos_sector_bytes);
    ++*good;
  }
  return dos_ok;
}

void flux_disk_reader::note_known_sectors(sector_notes& notes) {
  for (size_t sector = 0; sector < from_later_revolution_.size(); ++sector)
    if (from_later_revolution_[sector]) notes.later_revolution(sector, sector);
}
