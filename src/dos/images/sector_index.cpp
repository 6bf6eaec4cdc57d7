// The one sector model (sector_index.h): which track records stand for
// their tracks, the table of a file scanned whole, and the places and
// reads of a disk's sectors.
#include "dos/images/sector_index.h"

#include <algorithm>
#include <array>
#include <optional>

#include "dos/bytes.h"
#include "dos/dos.h"

namespace {

constexpr int32_t unnamed = -1, two_named = -2;

}  // namespace

std::vector<bool> standing_track_records(std::span<const floppy_track_claim> claims) {
  const auto key = [&](size_t n) { return uint32_t{claims[n].cylinder} << 8 | claims[n].head; };
  // Whether each whole record lies between its whole neighbours.
  std::vector<bool> in_order(claims.size(), false);
  std::optional<size_t> before;
  for (size_t n = 0; n < claims.size(); ++n) {
    if (claims[n].damaged) continue;
    std::optional<size_t> after;
    for (size_t next = n + 1; next < claims.size() && !after; ++next)
      if (!claims[next].damaged) after = next;
    in_order[n] = (!before || key(*before) < key(n)) && (!after || key(n) < key(*after));
    before = n;
  }
  // The whole records by the track they name.
  std::vector<size_t> by_track;
  for (size_t n = 0; n < claims.size(); ++n)
    if (!claims[n].damaged) by_track.push_back(n);
  std::stable_sort(by_track.begin(), by_track.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  std::vector<bool> standing(claims.size(), false);
  for (size_t first = 0; first < by_track.size();) {
    size_t end = first + 1;
    while (end < by_track.size() && key(by_track[end]) == key(by_track[first])) ++end;
    std::optional<size_t> chosen;
    size_t ordered = 0;
    for (size_t n = first; n < end; ++n)
      if (in_order[by_track[n]]) ++ordered, chosen = by_track[n];
    if (end - first == 1)
      standing[by_track[first]] = true;
    else if (ordered == 1)
      standing[*chosen] = true;
    first = end;
  }
  return standing;
}

// ---- A file scanned whole ----

void id_track_table::settle() {
  std::vector<floppy_track_claim> claims;
  claims.reserve(tracks_.size());
  for (const track_record& track : tracks_) claims.push_back({track.cylinder, track.head, track.damaged});
  standing_ = standing_track_records(claims);
  by_track_.clear();
  for (size_t n = 0; n < tracks_.size(); ++n)
    if (standing_[n]) by_track_.emplace_back(key(tracks_[n].cylinder, tracks_[n].head), static_cast<uint32_t>(n));
  std::sort(by_track_.begin(), by_track_.end());
}

const id_track_table::track_record* id_track_table::standing_track(uint32_t cylinder, uint32_t head) const {
  const uint32_t wanted = key(cylinder, head);
  const auto found = std::lower_bound(by_track_.begin(), by_track_.end(), std::pair<uint32_t, uint32_t>{wanted, 0});
  return found != by_track_.end() && found->first == wanted ? &tracks_[found->second] : nullptr;
}

std::span<const id_sector> id_track_table::sectors_of(const track_record& track) const {
  return std::span(sectors_).subspan(track.first, track.count);
}

namespace {

// What a sector's record makes of it: its place, when it is one of 512
// bytes.
sector_place place_of(const id_sector& sector) {
  if (!sector.place.readable()) return sector.place;
  if (sector.size != dos_sector_bytes) return sector_place::unreadable_for(sector_fault::other_size);
  return sector.place;
}

}  // namespace

sector_place id_track_table::boot_place() const {
  const track_record* track = standing_track(0, 0);
  if (track == nullptr || track->count == 0 || sectors_[track->first].size != dos_sector_bytes) return {};
  const id_sector* boot = nullptr;
  for (const id_sector& sector : sectors_of(*track)) {
    if (sector.id_cylinder != 0 || sector.id_head != 0 || sector.number != 1) continue;
    if (boot != nullptr) return sector_place::unreadable_for(sector_fault::ambiguous);
    boot = &sector;
  }
  return boot == nullptr ? sector_place{} : place_of(*boot);
}

floppy_outcome id_track_table::layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors,
                                      uint32_t* figure) const {
  size_tally tally;
  for (size_t n = 0; n < tracks_.size(); ++n) {
    if (!standing_[n]) continue;
    const track_record& track = tracks_[n];
    for (const id_sector& sector : sectors_of(track))
      if (sector.size != 0 || !zero_size_unknown_) tally.add(sector.size);
    *cylinders = std::max<uint32_t>(*cylinders, track.cylinder + 1u);
    *heads = std::max<uint32_t>(*heads, track.head + 1u);
    *sectors = std::max<uint32_t>(*sectors, static_cast<uint32_t>(track.count));
  }
  if (tally.empty()) return floppy_outcome::no_layout;
  if (tally.commonest() == dos_sector_bytes) return floppy_outcome::laid_out;
  const track_record* first = standing_track(0, 0);
  if (first == nullptr || first->count == 0) return floppy_outcome::no_layout;
  *figure = sectors_[first->first].size;
  return *figure == 0 && zero_size_unknown_ ? floppy_outcome::no_layout : floppy_outcome::sector_size;
}

void id_track_table::resolve(uint32_t cylinder, uint32_t head, std::span<sector_place> track) {
  const track_record* found = standing_track(cylinder, head);
  if (found == nullptr) return;
  const std::span<const id_sector> sectors = sectors_of(*found);
  // Every sector of the track in one pass: named_[n - 1] is the record
  // whose ID names sector n, unnamed, or two_named.
  named_.assign(track.size(), unnamed);
  for (size_t n = 0; n < sectors.size(); ++n) {
    const id_sector& sector = sectors[n];
    if (sector.id_cylinder != cylinder || sector.id_head != head || sector.number == 0 ||
        sector.number > track.size())
      continue;
    int32_t& named = named_[sector.number - 1u];
    named = named == unnamed ? static_cast<int32_t>(n) : two_named;
  }
  for (size_t n = 0; n < track.size(); ++n) {
    if (named_[n] == two_named)
      track[n] = sector_place::unreadable_for(sector_fault::ambiguous);
    else if (named_[n] != unnamed)
      track[n] = place_of(sectors[static_cast<size_t>(named_[n])]);
  }
}

// ---- The disk's sectors ----

floppy_outcome sector_index_reader::open(uint32_t* figure) {
  *figure = 0;
  if (!scan()) return floppy_outcome::no_layout;
  sector_place boot = boot_place();
  std::array<uint8_t, dos_sector_bytes> bytes{};
  const bool from_boot = boot.readable() && place_bytes(boot, bytes) &&
                         parameter_block_layout(bytes, &cylinders_, &heads_, &sectors_per_track_);
  if (const floppy_outcome outcome =
          volume_layout(from_boot, &cylinders_, &heads_, &sectors_per_track_, figure,
                        [this](uint32_t* found) { return records_layout(found); });
      outcome != floppy_outcome::laid_out)
    return outcome;
  const uint64_t count = uint64_t{cylinders_} * heads_ * sectors_per_track_;
  places_.assign(static_cast<size_t>(count), sector_place{});
  track_resolved_.assign(static_cast<size_t>(count / sectors_per_track_), false);
  after_layout();
  return floppy_outcome::laid_out;
}

bool sector_index_reader::decode(sector_place&, std::span<uint8_t>) { return false; }

bool sector_index_reader::place_bytes(sector_place& place, std::span<uint8_t> out) {
  switch (place.what) {
    case sector_place::kind::stored:
      return fetch(place.offset, out.first(dos_sector_bytes));
    case sector_place::kind::filled:
      std::fill_n(out.begin(), dos_sector_bytes, place.fill);
      return true;
    case sector_place::kind::encoded:
      return decode(place, out.first(dos_sector_bytes));
    case sector_place::kind::unreadable:
      break;
  }
  return false;
}

// The sector's place, its track's places found when a read first reaches
// it.
sector_place& sector_index_reader::place_at(uint64_t sector) {
  const uint64_t track = sector / sectors_per_track_;
  if (!track_resolved_[static_cast<size_t>(track)]) {
    track_resolved_[static_cast<size_t>(track)] = true;
    resolve_track(static_cast<uint32_t>(track / heads_), static_cast<uint32_t>(track % heads_),
                  std::span(places_).subspan(static_cast<size_t>(track * sectors_per_track_), sectors_per_track_));
  }
  return places_[static_cast<size_t>(sector)];
}

sector_fault sector_index_reader::fault_at(uint64_t sector) {
  if (sector >= places_.size()) return sector_fault::missing;
  const sector_place& here = place_at(sector);
  return here.readable() ? sector_fault::none : here.why;
}

// How many stored sectors from first on (first one of them, before end)
// follow one another in the file, close enough for one read: *adjoining
// when each begins where the one before it ends.
uint32_t sector_index_reader::stored_run(uint64_t first, uint64_t end, bool* adjoining) {
  const uint64_t begin = places_[static_cast<size_t>(first)].offset;
  uint64_t last = begin;
  uint32_t run = 1;
  *adjoining = true;
  for (uint64_t next = first + 1; next < end && next < places_.size(); ++next, ++run) {
    const sector_place& after = place_at(next);
    if (after.what != sector_place::kind::stored || after.offset <= last ||
        after.offset + dos_sector_bytes - begin > floppy_window_bytes)
      break;
    *adjoining = *adjoining && after.offset == last + dos_sector_bytes;
    last = after.offset;
  }
  return run;
}

// A run of stored sectors (as stored_run found them) into out: one read of
// the file for all of them (none where the format holds them), straight
// into out when they adjoin.
bool sector_index_reader::read_stored(uint64_t first, uint32_t count, bool adjoining, std::span<uint8_t> out) {
  const uint64_t begin = places_[static_cast<size_t>(first)].offset;
  if (adjoining) return fetch(begin, out.first(size_t{count} * dos_sector_bytes));
  const auto bytes = static_cast<size_t>(places_[static_cast<size_t>(first + count - 1)].offset + dos_sector_bytes - begin);
  std::span<const uint8_t> run = held(begin, bytes);
  if (run.size() != bytes) {
    window_.resize(bytes);
    if (!fetch(begin, window_)) return false;
    run = window_;
  }
  for (uint32_t n = 0; n < count; ++n)
    std::copy_n(run.begin() + static_cast<std::ptrdiff_t>(places_[static_cast<size_t>(first + n)].offset - begin),
                dos_sector_bytes, out.begin() + static_cast<std::ptrdiff_t>(size_t{n} * dos_sector_bytes));
  return true;
}

uint16_t sector_index_reader::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  const uint64_t end = first + count;
  for (uint64_t sector = first; sector < end;) {
    if (sector >= places_.size()) return dos_data_error;
    const std::span<uint8_t> into = out.subspan(static_cast<size_t>((sector - first) * dos_sector_bytes));
    sector_place& here = place_at(sector);
    // A sector the format holds in memory is copied from there: a run
    // gathered past it would find the places of the tracks ahead, which
    // may move what the format holds, for a read of what it held.
    if (here.what == sector_place::kind::stored) {
      if (const std::span<const uint8_t> bytes = held(here.offset, dos_sector_bytes); bytes.size() == dos_sector_bytes) {
        std::copy(bytes.begin(), bytes.end(), into.begin());
        ++sector;
        ++*good;
        continue;
      }
    }
    if (here.what != sector_place::kind::stored) {
      if (!place_bytes(here, into)) return dos_data_error;
      ++sector;
      ++*good;
      continue;
    }
    bool adjoining = false;
    const uint32_t run = stored_run(sector, end, &adjoining);
    if (read_stored(sector, run, adjoining, into)) {
      *good += run;
      sector += run;
      continue;
    }
    // The file is shorter than it was when its layout was found: the first
    // sector of the run that it no longer holds.
    for (uint32_t n = 0; n < run; ++n, ++sector, ++*good)
      if (!read_stored(sector, 1, true, out.subspan(static_cast<size_t>((sector - first) * dos_sector_bytes))))
        return dos_data_error;
  }
  return dos_ok;
}
