// SCP (SuperCard Pro): a 16-byte header, a table of 168 track offsets, and
// per track a "TRK" header with, for each revolution, its index time, its
// count of flux cells and their offset; cells are 16-bit big-endian counts
// of 25 ns, a zero cell adding 65536 to the next. Longwords are
// little-endian; the checksum is the 32-bit sum of every byte after the
// header.

#include <algorithm>
#include <cmath>

#include "flux_tracks.h"
#include "flux_writer.h"

namespace mkflux {

namespace {

constexpr size_t header_bytes = 0x10;
constexpr size_t track_entries = 168;
constexpr size_t revolution_entry_bytes = 12;
constexpr double ticks_per_second = 1.0 / scp_tick_seconds;

// The image version this writer follows (2.5), as (version << 4 | revision).
constexpr uint8_t scp_version = 0x25;
constexpr uint8_t flag_index_cued = 0x01;
constexpr uint8_t flag_96_tpi = 0x02;
constexpr uint8_t flag_360_rpm = 0x04;
constexpr uint8_t flag_third_party = 0x80;

// The PC disk types: the manufacturer PC in the high nibble (0x30; 0x40
// is Tandy's), the disk in the low one (360K 0, 720K 1, 1.2M 2, 1.44M
// 3); a 2.88M disk has none of its own, and takes the next.
uint8_t disk_type(const pc_geometry& geometry) {
  if (geometry.data_rate_kbps == 1000) return 0x34;
  if (geometry.data_rate_kbps == 500) return geometry.rpm == 360 ? 0x32 : 0x33;
  return geometry.cylinders > 42 ? 0x31 : 0x30;
}

// A single-sided image keeps every other entry empty: its tracks are
// numbered as side 0 of a double-sided disk.
size_t track_number(track_place place) { return size_t{place.cylinder} * 2 + place.head; }

int64_t tick_of(double seconds) { return static_cast<int64_t>(seconds * ticks_per_second + 0.5); }

// Appends one interval of at least one tick that is no whole multiple of
// 65536, returning the cells written.
uint32_t put_interval(std::vector<uint8_t>& out, int64_t interval) {
  uint32_t cells = 0;
  while (interval >= 0x10000) {
    out.push_back(0);
    out.push_back(0);
    interval -= 0x10000;
    ++cells;
  }
  out.push_back(static_cast<uint8_t>(interval >> 8));
  out.push_back(static_cast<uint8_t>(interval));
  return cells + 1;
}

// Appends a revolution's flux cells from the index, returning their count.
uint32_t put_flux(std::vector<uint8_t>& out, const std::vector<double>& moments, int64_t index) {
  uint32_t count = 0;
  int64_t previous = index;
  for (double moment : moments) {
    int64_t tick = tick_of(moment);
    // A whole multiple of 65536 ticks has no cells that say it: one tick more.
    int64_t interval = std::max<int64_t>(tick - previous, 1);
    if (interval % 0x10000 == 0) ++interval;
    previous += interval;
    count += put_interval(out, interval);
  }
  return count;
}

// A revolution whose cells are the first's, at an index on a whole tick,
// without jitter or drift, is the first's flux again: copied, not made anew.
bool repeats_first(const detail::track_cells* cells, int revolution, double period, const flux_options& options) {
  if (cells == nullptr || options.jitter_percent != 0 || options.drift_percent != 0) return false;
  if (&cells->transitions(revolution) != &cells->transitions(0)) return false;
  double start = revolution * period * ticks_per_second;
  return std::abs(start - std::round(start)) < 1e-6;
}

void put_revolutions(std::vector<uint8_t>& out, size_t header_at, const detail::track_cells* cells,
                     const detail::flux_timing& timing, track_place place, const flux_options& options,
                     std::vector<double>& moments) {
  double period = timing.revolution_seconds();
  size_t first_at = 0;
  uint32_t first_count = 0;
  for (int revolution = 0; revolution < options.revolutions; ++revolution) {
    int64_t index = tick_of(revolution * period);
    int64_t next_index = tick_of((revolution + 1) * period);
    size_t data_at = out.size();
    uint32_t count = 0;
    if (revolution > 0 && repeats_first(cells, revolution, period, options)) {
      out.resize(data_at + first_count * size_t{2});
      std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(first_at), first_count * size_t{2},
                  out.begin() + static_cast<std::ptrdiff_t>(data_at));
      count = first_count;
    } else {
      moments.clear();
      if (cells != nullptr)
        timing.moments(cells->transitions(revolution), place, revolution, moments);
      else
        timing.unformatted_moments(place, revolution, moments);
      count = put_flux(out, moments, index);
    }
    if (revolution == 0) {
      first_at = data_at;
      first_count = count;
    }
    size_t entry = header_at + 4 + revolution_entry_bytes * static_cast<size_t>(revolution);
    detail::set_le32(out, entry, options.no_index ? 0 : static_cast<uint32_t>(next_index - index));
    detail::set_le32(out, entry + 4, count);
    detail::set_le32(out, entry + 8, static_cast<uint32_t>(data_at - header_at));
  }
}

}  // namespace

std::vector<uint8_t> encode_scp(const pc_geometry& geometry, std::span<const uint8_t> image,
                                const flux_options& options) {
  detail::check_request(geometry, image, options);
  detail::flux_timing timing(geometry, options);
  uint16_t cylinders = options.claimed_cylinders != 0 ? options.claimed_cylinders : geometry.cylinders;

  std::vector<uint8_t> out(header_bytes + 4 * track_entries, 0);
  size_t estimate = size_t{geometry.cylinders} * geometry.heads * options.revolutions * cells_per_track(geometry);
  // Two bytes a flux, and at most one flux every other cell (a track of
  // zeros): room enough that the file is never copied while it grows.
  out.reserve(out.size() + estimate + 64 * size_t{geometry.cylinders} * geometry.heads);
  out[0] = 'S';
  out[1] = 'C';
  out[2] = 'P';
  out[3] = scp_version;
  out[4] = disk_type(geometry);
  out[5] = options.claimed_revolutions != 0 ? options.claimed_revolutions : options.revolutions;
  out[6] = 0;
  out[7] = static_cast<uint8_t>(geometry.heads == 2 ? cylinders * 2 - 1 : (cylinders - 1) * 2);
  out[8] = static_cast<uint8_t>((options.no_index ? 0 : flag_index_cued) | (geometry.cylinders > 42 ? flag_96_tpi : 0) |
                                (geometry.rpm == 360 ? flag_360_rpm : 0) | flag_third_party);
  out[9] = 0;                               // 16-bit flux cells
  out[10] = geometry.heads == 2 ? 0 : 1;    // both heads, or side 0 only
  out[11] = 0;                              // 25 ns a tick

  std::vector<size_t> track_at(track_entries, 0);
  detail::track_cells cells(geometry, image, options);
  std::vector<double> moments;
  for (uint16_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < geometry.heads; ++head) {
      track_place place{cylinder, head};
      bool misfiled = options.misfiled && options.misfiled->entry == place && !(options.misfiled->holds == place);
      if (detail::listed(options.missing_tracks, place) || misfiled) continue;
      size_t header_at = out.size();
      track_at[track_number(place)] = header_at;
      out.insert(out.end(), {'T', 'R', 'K', static_cast<uint8_t>(track_number(place))});
      out.resize(out.size() + revolution_entry_bytes * options.revolutions, 0);
      if (detail::listed(options.unformatted_tracks, place)) {
        put_revolutions(out, header_at, nullptr, timing, place, options, moments);
      } else {
        cells.load(place);
        put_revolutions(out, header_at, &cells, timing, place, options, moments);
      }
    }
  }
  if (options.misfiled) track_at[track_number(options.misfiled->entry)] = track_at[track_number(options.misfiled->holds)];
  for (size_t i = 0; i < track_entries; ++i)
    detail::set_le32(out, header_bytes + 4 * i, static_cast<uint32_t>(track_at[i]));

  uint32_t checksum = 0;
  for (size_t i = header_bytes; i < out.size(); ++i) checksum += out[i];
  detail::set_le32(out, 0x0C, checksum);
  detail::cut_short(out, options);
  return out;
}

}  // namespace mkflux
