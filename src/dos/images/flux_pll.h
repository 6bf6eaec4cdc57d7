// Flux to bit cells: what a floppy controller's data separator does. A
// flux image keeps the time between one flux transition and the next; a
// disk's encoding (MFM, FM) is a stream of bit cells, a transition in a
// cell being a 1. The loop here finds how many cells each interval spans
// from a cell length that it keeps adjusting to the track, as a drive's
// speed drifts and its transitions jitter.
//
// The cell length to start from is found from the track itself
// (flux_shortest_peak): the shortest of an MFM track's common intervals
// spans two cells, of an FM track one (or two, where its data hold no 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Bit cells, the first in the top bit of bytes[0].
struct flux_cells {
  std::vector<uint8_t> bytes;
  size_t count = 0;

  bool cell(size_t at) const { return (bytes[at >> 3] >> (7 - (at & 7)) & 1) != 0; }
};

// The most intervals of one revolution that are decoded: a 2.88 MB
// floppy's track holds some 200 000, and a file that claims more holds no
// floppy's track (the rest is left undecoded, whatever it holds).
inline constexpr size_t flux_most_intervals = size_t{1} << 19;
// The most cells one interval gives: a longer stretch without a transition
// is no data (an unformatted stretch, a missing index), and the cells of
// it past these say nothing more.
inline constexpr uint32_t flux_most_cells_per_interval = 64;

// The shortest of the common intervals, in nanoseconds (as the intervals
// are), found to within a few nanoseconds: 0 when there are too few
// intervals to say.
uint32_t flux_shortest_peak(std::span<const uint32_t> intervals_ns);

// The cells of the intervals, from a cell of cell_ns nanoseconds, into out
// (its buffer reused: no allocation once it has grown to a track's size).
void flux_to_cells(std::span<const uint32_t> intervals_ns, uint32_t cell_ns, flux_cells& out);
