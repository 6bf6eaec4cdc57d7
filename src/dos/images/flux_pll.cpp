// The data separator (flux_pll.h).
#include "dos/images/flux_pll.h"

#include <algorithm>
#include <array>

namespace {

// Intervals are counted in buckets of 50 ns up to 20 us: a floppy's
// cells are 0.5 to 4 us, so its commonest interval (two cells of MFM, one
// or two of FM) lies well inside.
constexpr uint32_t bucket_ns = 50;
constexpr size_t bucket_count = 400;
constexpr size_t fewest_intervals = 64;
// The peak is found from every few intervals of a long track: some 8000
// of a track's intervals say its rate as well as all of them, at an
// eighth of the cost (a clean 1.44 MB track has 73 000).
constexpr size_t sampled_intervals = 8192;

// The loop works in 1/256 ns, so that a small correction is not lost to
// rounding.
constexpr int64_t fraction_bits = 8;
// How much of an interval's error goes to the phase (the next interval
// starts that much nearer) and to the cell length: a half and a
// sixteenth, which follow a drift of a few percent within a sector
// without being thrown by one transition's jitter.
constexpr int64_t phase_shift = 1;
constexpr int64_t frequency_shift = 4;
// The cell length may stray from where it started by an eighth either
// way: a drive's speed does not drift further, and a loop let go further
// locks onto a multiple of the cell.
constexpr int64_t most_drift_shift = 3;

// Division by a small count of cells, as a multiplication: the loop's
// correction of the cell length is divided among the cells of its
// interval on every transition, and a divide there is most of the loop's
// time. The reciprocals, 2^32 / cells rounded up, give the quotient
// exactly (truncated, as a divide does) for a dividend under 2^26: the
// error of one interval is within a few cells' length of 1/256 ns.
constexpr uint32_t reciprocal_bits = 32;
constexpr int64_t exact_below = int64_t{1} << 26;

constexpr std::array<uint64_t, flux_most_cells_per_interval + 1> reciprocals_table() {
  std::array<uint64_t, flux_most_cells_per_interval + 1> table{};
  for (uint64_t cells = 1; cells < table.size(); ++cells) table[cells] = ((uint64_t{1} << reciprocal_bits) + cells - 1) / cells;
  return table;
}

constexpr std::array<uint64_t, flux_most_cells_per_interval + 1> reciprocals = reciprocals_table();

int64_t divided_among(int64_t dividend, uint32_t cells) {
  const int64_t magnitude = dividend < 0 ? -dividend : dividend;
  if (magnitude >= exact_below) return dividend / cells;
  const auto quotient = static_cast<int64_t>((static_cast<uint64_t>(magnitude) * reciprocals[cells]) >> reciprocal_bits);
  return dividend < 0 ? -quotient : quotient;
}

}  // namespace

uint32_t flux_shortest_peak(std::span<const uint32_t> intervals_ns) {
  if (intervals_ns.size() < fewest_intervals) return 0;
  const size_t stride = std::max<size_t>(1, intervals_ns.size() / sampled_intervals);
  std::array<uint32_t, bucket_count> counts{};
  for (size_t at = 0; at < intervals_ns.size(); at += stride) {
    const uint32_t bucket = intervals_ns[at] / bucket_ns;
    if (bucket < bucket_count) ++counts[bucket];
  }
  const uint32_t most = *std::max_element(counts.begin() + 1, counts.end());
  if (most == 0) return 0;
  // The first bucket of a quarter of the commonest's count, climbed to
  // its peak: stray short intervals (noise) are fewer, and a track of
  // data may have more intervals of three cells than of two.
  size_t bucket = 1;
  while (counts[bucket] * 4 < most) ++bucket;
  while (bucket + 1 < bucket_count && counts[bucket + 1] >= counts[bucket]) ++bucket;
  // The mean of the intervals in the peak's bucket and its neighbours: the
  // bucket alone says the interval to within 50 ns, which is 5% of a
  // 1 us cell.
  const auto peak = static_cast<uint32_t>(bucket);
  const uint32_t low = (peak - 1) * bucket_ns, high = (peak + 2) * bucket_ns;
  uint64_t sum = 0, count = 0;
  for (size_t at = 0; at < intervals_ns.size(); at += stride) {
    const uint32_t interval = intervals_ns[at];
    if (interval >= low && interval < high) {
      sum += interval;
      ++count;
    }
  }
  return static_cast<uint32_t>(sum / count);
}

void flux_to_cells(std::span<const uint32_t> intervals_ns, uint32_t cell_ns, flux_cells& out) {
  intervals_ns = intervals_ns.first(std::min(intervals_ns.size(), flux_most_intervals));
  // A clean MFM interval gives two to four cells, half a byte; the buffer
  // grows (once, and is kept for the next revolution) for a track of long
  // stretches.
  if (out.bytes.size() < intervals_ns.size() + 64) out.bytes.resize(intervals_ns.size() + 64);
  out.count = 0;
  if (cell_ns == 0) return;
  const int64_t nominal = int64_t{cell_ns} << fraction_bits;
  const int64_t slowest = nominal + (nominal >> most_drift_shift), fastest = nominal - (nominal >> most_drift_shift);
  int64_t cell = nominal;
  int64_t carried = 0;  // the phase error carried into the next interval
  int64_t correction = 0;  // of the cell length, from the interval before
  uint64_t pending = 0;  // cells not yet written, the latest lowest
  uint32_t pending_count = 0;
  uint8_t* write = out.bytes.data();
  uint8_t* room_end = write + out.bytes.size() - (flux_most_cells_per_interval / 8 + 16);
  size_t count = 0;
  for (const uint32_t interval : intervals_ns) {
    if (write > room_end) {
      const size_t written = static_cast<size_t>(write - out.bytes.data());
      out.bytes.resize(out.bytes.size() * 2);
      write = out.bytes.data() + written;
      room_end = out.bytes.data() + out.bytes.size() - (flux_most_cells_per_interval / 8 + 16);
    }
    const int64_t length = (int64_t{interval} << fraction_bits) + carried;
    // The cells the interval spans: the nearest whole number of cells.
    uint32_t cells = 1;
    int64_t edge = cell;
    const int64_t half = cell >> 1;
    while (length > edge + half && cells < flux_most_cells_per_interval) {
      edge += cell;
      ++cells;
    }
    if (cells == flux_most_cells_per_interval) {
      // No flux for longer than any encoding leaves: nothing to lock to.
      carried = 0;
      correction = 0;
    } else {
      const int64_t error = length - edge;
      carried = error >> phase_shift;
      // The correction takes effect an interval late: the next interval's
      // cells are found from the length before it, so that finding them
      // need not wait for the multiplication (a delay that the loop,
      // following a drift over hundreds of intervals, does not feel).
      cell = std::clamp(cell + correction, fastest, slowest);
      correction = divided_among(error >> frequency_shift, cells);
    }

    // cells - 1 zeros, then the transition's 1.
    if (cells > 32) {
      // A long stretch without flux: its zeros a byte at a time.
      for (uint32_t zeros = cells - 1; zeros >= 8; zeros -= 8) {
        pending <<= 8;
        *write++ = static_cast<uint8_t>(pending >> pending_count);
        count += 8;
        cells -= 8;
      }
    }
    pending = pending << cells | 1;
    pending_count += cells;
    while (pending_count >= 8) {
      pending_count -= 8;
      *write++ = static_cast<uint8_t>(pending >> pending_count);
      count += 8;
    }
  }
  if (pending_count > 0) {
    *write = static_cast<uint8_t>(pending << (8 - pending_count));
    count += pending_count;
  }
  out.count = count;
}
