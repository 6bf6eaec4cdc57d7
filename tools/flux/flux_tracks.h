// What the format writers share: the options checked against the disk, each
// track's cells in each revolution, and the moments its flux transitions
// pass the head.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "flux_writer.h"

namespace mkflux::detail {

// Throws std::invalid_argument when the image is not the geometry's size or
// an option is out of range or names a place not on the disk.
void check_request(const pc_geometry& geometry, std::span<const uint8_t> image, const flux_options& options);

bool listed(const std::vector<track_place>& places, track_place place);

// The cells of one track in each revolution: the track as laid out, with a
// flipped cell in each sector damaged in that revolution. One serves a whole
// disk, track by track, keeping its buffers: a fresh buffer of a few hundred
// kilobytes a track costs more in page faults than the track costs to make.
class track_cells {
 public:
  track_cells(const pc_geometry& geometry, std::span<const uint8_t> image, const flux_options& options);
  void load(track_place place);
  // Revolutions counted from 0; a revolution outside the capture (the
  // stretch before the first index) reads as undamaged.
  const mfm_track& revolution(int index) const;
  // Cells set in the revolution, ascending.
  const std::vector<uint32_t>& transitions(int index) const;

 private:
  const pc_geometry& geometry_;
  std::span<const uint8_t> image_;
  const flux_options& options_;
  mfm_track base_;
  std::vector<uint32_t> base_transitions_;
  std::vector<mfm_track> damaged_;  // per revolution, empty cells when undamaged
  std::vector<std::vector<uint32_t>> damaged_transitions_;
};

// When each set cell passes the head, in seconds from the first index:
// the cell's middle, moved by the drift of the cell width round the
// revolution and by jitter.
class flux_timing {
 public:
  flux_timing(const pc_geometry& geometry, const flux_options& options);
  double revolution_seconds() const { return revolution_; }
  // Appends the moments of the transitions of revolution `index` (from 0,
  // negative before the first index), seeded by the track and revolution.
  void moments(const std::vector<uint32_t>& cells, track_place place, int index, std::vector<double>& out) const;
  // A track that holds no format: flux far apart at random (3 to 6 ms),
  // longer than any one flux cell of the formats can hold.
  void unformatted_moments(track_place place, int index, std::vector<double>& out) const;

 private:
  double cell_;
  double revolution_;
  uint32_t cells_;
  double drift_;
  double jitter_;
  uint64_t seed_;
};

// A small seeded generator (splitmix64): fixtures must come out the same
// from the same seed on every host.
class seeded_random {
 public:
  explicit seeded_random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

uint64_t track_seed(uint64_t seed, track_place place, int revolution);

void put_le16(std::vector<uint8_t>& out, uint16_t value);
void put_le32(std::vector<uint8_t>& out, uint32_t value);
void set_le32(std::vector<uint8_t>& out, size_t at, uint32_t value);
void cut_short(std::vector<uint8_t>& bytes, const flux_options& options);

}  // namespace mkflux::detail
