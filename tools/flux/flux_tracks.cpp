// The tracks' cells in each revolution and the moments of their flux.

#include "flux_tracks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace mkflux::detail {

namespace {

// Cylinders and heads count from 0, so with 80 cylinders the last is 79.
bool on_disk(const pc_geometry& geometry, track_place place) {
  return place.cylinder < geometry.cylinders && place.head < geometry.heads;
}

void check_place(const pc_geometry& geometry, track_place place, const char* what) {
  if (!on_disk(geometry, place))
    throw std::invalid_argument(std::string(what) + ": no track " + std::to_string(place.cylinder) + "/" +
                                std::to_string(place.head) + " on this disk");
}

// Lists the set cells in ascending order, the top bit of each byte being its earliest cell: 0x48
// in byte 2 gives cells 17 and 20. Clearing keeps the vector's storage for the next track.
void set_cells(const mfm_track& track, std::vector<uint32_t>& found) {
  found.clear();
  // MFM sets no two neighbouring cells, so about half the cells is enough; a larger number would
  // only make the vector grow.
  found.reserve(track.cell_count / 2 + 16);
  for (size_t at = 0; at < track.cells.size(); ++at) {
    uint8_t byte = track.cells[at];
    while (byte != 0) {
      int first = std::countl_zero(byte);
      found.push_back(static_cast<uint32_t>(at * 8 + static_cast<size_t>(first)));
      // Clears the bit just recorded, so the loop runs once per set cell and not once per bit.
      byte = static_cast<uint8_t>(byte & ~(0x80u >> first));
    }
  }
}

// An empty list means each revolution. The list counts from 1 and the argument from 0, so entry 1
// matches revolution 0.
bool damaged_in(const sector_damage& damage, int revolution) {
  return damage.revolutions.empty() || std::find(damage.revolutions.begin(), damage.revolutions.end(),
                                                 static_cast<uint8_t>(revolution + 1)) != damage.revolutions.end();
}

}  // namespace

bool listed(const std::vector<track_place>& places, track_place place) {
  return std::find(places.begin(), places.end(), place) != places.end();
}

void check_request(const pc_geometry& geometry, std::span<const uint8_t> image, const flux_options& options) {
  // The first factor is widened so that the product is formed in 64 bits. A zero dimension is
  // refused even when the image is empty as well.
  uint64_t expected = uint64_t{geometry.cylinders} * geometry.heads * geometry.sectors * sector_bytes;
  if (expected == 0 || image.size() != expected)
    throw std::invalid_argument("the image is " + std::to_string(image.size()) + " bytes, its geometry needs " +
                                std::to_string(expected));
  if (options.revolutions < 1 || options.revolutions > 5)
    throw std::invalid_argument("revolutions: 1 to 5");
  // Written as a negated range so that NaN, which fails each comparison, is refused too. The two
  // limits together keep flux in order: drift below 20 percent leaves neighbouring cells more than
  // 0.8 of a cell apart, and jitter below 0.4 on either side cannot use that up.
  if (!(options.jitter_percent >= 0 && options.jitter_percent < 40))
    throw std::invalid_argument("jitter: 0 to below 40 percent of a cell");
  if (!(options.drift_percent >= 0 && options.drift_percent < 20))
    throw std::invalid_argument("drift: 0 to below 20 percent");
  // Sectors and revolutions count from 1 here. track_cells::load indexes the sector table with
  // sector - 1 and relies on this check.
  for (const auto& damage : options.damage) {
    check_place(geometry, damage.track, "damage");
    if (damage.sector < 1 || damage.sector > geometry.sectors)
      throw std::invalid_argument("damage: no sector " + std::to_string(damage.sector) + " on a track");
    for (uint8_t revolution : damage.revolutions)
      if (revolution < 1 || revolution > options.revolutions)
        throw std::invalid_argument("damage: no revolution " + std::to_string(revolution));
  }
  for (track_place place : options.missing_tracks) check_place(geometry, place, "missing track");
  for (track_place place : options.unformatted_tracks) check_place(geometry, place, "unformatted track");
  if (options.misfiled) {
    check_place(geometry, options.misfiled->entry, "misfiled track");
    check_place(geometry, options.misfiled->holds, "misfiled track");
  }
  if (options.cut_to_bytes) check_place(geometry, options.cut_track, "cut track");
}

// Geometry and options are kept by reference and the image as a view, so all three must outlive
// this object. Call load before reading any cells.
track_cells::track_cells(const pc_geometry& geometry, std::span<const uint8_t> image, const flux_options& options)
    : geometry_(geometry), image_(image), options_(options) {
  damaged_.resize(options.revolutions);
  damaged_transitions_.resize(options.revolutions);
}

void track_cells::load(track_place place) {
  size_t track_size = size_t{geometry_.sectors} * sector_bytes;
  // The image runs through the heads of one cylinder before the next cylinder: with two heads,
  // cylinder 1 head 0 is the third track.
  size_t first = (size_t{place.cylinder} * geometry_.heads + place.head) * track_size;
  base_ = options_.fm ? encode_fm_track(geometry_, place, image_.subspan(first, track_size))
                      : encode_mfm_track(geometry_, place, image_.subspan(first, track_size));
  set_cells(base_, base_transitions_);
  for (int revolution = 0; revolution < options_.revolutions; ++revolution) {
    mfm_track& copy = damaged_[static_cast<size_t>(revolution)];
    // Empty cells mark the revolution as undamaged, so the previous track's copy must go first.
    copy.cells.clear();
    for (const auto& damage : options_.damage) {
      if (damage.track != place || !damaged_in(damage, revolution)) continue;
      // Copied at the first damage only, so that flips in several sectors of one revolution add
      // up.
      if (copy.cells.empty()) copy = base_;
      uint32_t cell = damaged_cell(base_.sectors[damage.sector - 1u]);
      // Flips one cell, counted from the top bit: cell 10 is mask 0x20 in byte 1.
      copy.cells[cell / 8] = static_cast<uint8_t>(copy.cells[cell / 8] ^ (0x80u >> (cell % 8)));
    }
    if (!copy.cells.empty()) set_cells(copy, damaged_transitions_[static_cast<size_t>(revolution)]);
  }
}

// The reference is to a buffer that the next load overwrites.
const mfm_track& track_cells::revolution(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= damaged_.size() || damaged_[static_cast<size_t>(index)].cells.empty())
    return base_;
  return damaged_[static_cast<size_t>(index)];
}

// Tests the cells and not the transition list, because load leaves an undamaged revolution's old
// list in place.
const std::vector<uint32_t>& track_cells::transitions(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= damaged_.size() || damaged_[static_cast<size_t>(index)].cells.empty())
    return base_transitions_;
  return damaged_transitions_[static_cast<size_t>(index)];
}

// Percentages become fractions here. The mkflux:: is needed because the member function
// revolution_seconds would hide the free one.
flux_timing::flux_timing(const pc_geometry& geometry, const flux_options& options)
    : cell_(cell_seconds(geometry)),
      revolution_(mkflux::revolution_seconds(geometry)),
      cells_(cells_per_track(geometry)),
      drift_(options.drift_percent / 100.0),
      jitter_(options.jitter_percent / 100.0),
      seed_(options.seed) {}

void flux_timing::moments(const std::vector<uint32_t>& cells, track_place place, int index,
                          std::vector<double>& out) const {
  double start = index * revolution_;
  // A fresh generator for each track and revolution makes the jitter independent of the order in
  // which tracks are written.
  seeded_random random(track_seed(seed_, place, index));
  // The width swings as w(x) = cell * (1 + drift * sin(2 pi x / N)); its
  // integral, the moment a cell passes, sums to one revolution over N cells.
  double swing = drift_ * cells_ / (2.0 * std::numbers::pi);
  double turn = 2.0 * std::numbers::pi / cells_;
  for (uint32_t cell : cells) {
    double middle = cell + 0.5;
    double at = middle;
    // The shift is zero at both ends of the revolution and largest halfway. With 100000 cells and
    // 2 percent drift, swing is about 318 cells, so the middle cell passes about 637 cells late.
    if (drift_ != 0) at += swing * (1.0 - std::cos(turn * middle));
    // jitter_ is a fraction of a cell, and the factor runs from -1 up to but not including 1: 10
    // percent moves a transition by at most a tenth of a cell either way.
    if (jitter_ != 0) at += jitter_ * (2.0 * random.unit() - 1.0);
    out.push_back(start + at * cell_);
  }
}

// The constant gives this noise a different random sequence from the jitter of the same track and
// revolution. The first transition falls within 3 ms of the start, and the loop stops before the
// next revolution begins.
void flux_timing::unformatted_moments(track_place place, int index, std::vector<double>& out) const {
  seeded_random random(track_seed(seed_ ^ 0x5A5A5A5A5A5A5A5Aull, place, index));
  double start = index * revolution_;
  for (double at = start + 3e-3 * random.unit(); at < start + revolution_; at += 3e-3 + 3e-3 * random.unit())
    out.push_back(at);
}

// The added 8 keeps small negative revolutions positive. A plain -1 would widen to all ones, and
// the OR would then swallow cylinder and head. Cylinder 3, head 1, revolution 0 gives
// 0x0000000300010008 before the seed is mixed in.
uint64_t track_seed(uint64_t seed, track_place place, int revolution) {
  seeded_random mix(seed ^ (uint64_t{place.cylinder} << 32 | uint64_t{place.head} << 16 |
                            static_cast<uint64_t>(revolution + 8)));
  return mix.next();
}

void put_le16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends the low byte first: 0x12345678 goes out as 78 56 34 12.
void put_le32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Overwrites four bytes in place and does not grow the vector, so at + 4 must not exceed its size.
void set_le32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Only ever shortens: a limit at or above the present size leaves the bytes as they are.
void cut_short(std::vector<uint8_t>& bytes, const flux_options& options) {
  if (options.cut_to_bytes && *options.cut_to_bytes < bytes.size()) bytes.resize(*options.cut_to_bytes);
}

}  // namespace mkflux::detail
