/*
 * Reads sectors from bytes held in memory, or through a host callback with retries. Both ways keep
 * one contract: *good counts the whole sectors delivered before the first failure, and the reading
 * stops there.
 */
#include "dos/disk/sectors.h"

#include <algorithm>
#include <cstddef>
#include <utility>

memory_sectors::memory_sectors(std::vector<uint8_t> bytes, std::vector<bool> unreadable)
    : bytes_(std::move(bytes)), unreadable_(std::move(unreadable)) {}

uint16_t memory_sectors::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  const uint64_t held = sector_count();
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t sector = first + i;
    // The size tests come first, as they guard the index into the flags.
    if (sector >= held || sector >= unreadable_.size() || unreadable_[static_cast<size_t>(sector)]) return dos_data_error;
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(sector * dos_sector_bytes);
    std::copy(from, from + dos_sector_bytes, out.begin() + static_cast<std::ptrdiff_t>(uint64_t{i} * dos_sector_bytes));
    *good = i + 1;
  }
  return dos_ok;
}

void memory_sectors::note_known_sectors(sector_notes& notes) {
  const uint64_t held = sector_count();
  // Sectors are noted singly; sector_notes joins neighbours into ranges.
  for (uint64_t sector = 0; sector < held; ++sector)
    if (sector >= unreadable_.size() || unreadable_[static_cast<size_t>(sector)]) notes.unreadable(sector, sector);
}

std::unique_ptr<sector_source> sectors_of_archive(archive_image image) {
  return std::make_unique<memory_sectors>(std::move(image.sectors), std::move(image.unreadable));
}

uint16_t read_with_retries(const run_reader& read_run, uint64_t first, uint32_t count, std::span<uint8_t> out,
                           uint32_t* good, int tries) {
  *good = 0;
  if (count == 0) return dos_ok;
  // out must have room for the whole run, even if the read fails early.
  const run_result whole = read_run(first, count, out.first(size_t{count} * dos_sector_bytes));
  if (whole == run_result::read) {
    *good = count;
    return dos_ok;
  }
  // *good stays 0 here, whatever part of the run had arrived.
  if (whole == run_result::no_medium) return dos_drive_not_ready;
  // Somewhere in the run a sector failed: find it, giving each sector its
  // tries, so that the sectors before it still count.
  for (uint32_t i = 0; i < count; ++i) {
    const auto sector_out = out.subspan(size_t{i} * dos_sector_bytes, dos_sector_bytes);
    run_result result = run_result::failed;
    // Only a failed read is repeated; a missing medium ends the attempts at once. With 3 sectors,
    // 3 tries and the second sector bad, the host gets 1 + 1 + 3 requests, *good is 1 and the
    // third sector is not tried alone.
    for (int attempt = 0; attempt < tries && result == run_result::failed; ++attempt)
      result = read_run(first + i, 1, sector_out);
    if (result == run_result::no_medium) return dos_drive_not_ready;
    if (result == run_result::failed) return dos_data_error;
    *good = i + 1;
  }
  // Reached when each sector succeeded alone although the whole run had failed.
  return dos_ok;
}
