#include "dos/disk/sector_notes.h"

#include <algorithm>

void sector_notes::add(sector_ranges& ranges, uint64_t first, uint64_t last) {
  if (last < first) return;
  // The first range that ends at or after the sector before first: every
  // one from there that begins by the sector after last joins the new one.
  auto from = std::lower_bound(ranges.begin(), ranges.end(), first, [](const auto& range, uint64_t sector) {
    return range.second < sector && range.second + 1 < sector;
  });
  auto to = from;
  while (to != ranges.end() && (to->first <= last || to->first - 1 == last)) {
    first = std::min(first, to->first);
    last = std::max(last, to->second);
    ++to;
  }
  from = ranges.erase(from, to);
  ranges.insert(from, {first, last});
}

void sector_notes::add_all(const sector_notes& other) {
  for (const auto& [first, last] : other.unreadable_) unreadable(first, last);
  for (const auto& [first, last] : other.later_revolution_) later_revolution(first, last);
}

uint64_t sector_notes::later_revolution_count() const {
  uint64_t count = 0;
  for (const auto& [first, last] : later_revolution_) count += last - first + 1;
  return count;
}
