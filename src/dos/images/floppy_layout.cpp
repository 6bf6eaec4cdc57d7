// The layout of a floppy disk (floppy_layout.h).
#include "dos/images/floppy_layout.h"

#include <algorithm>

#include "dos/bytes.h"

// Derives a floppy's geometry from its boot sector and bounds the sector total of any geometry.
// Callers pass parameter_block_layout's three results on to layout_outcome, which multiplies them
// back together. For sectors of other sizes, other_boot_sector_size reads the same fields, and
// size_tally counts sizes instead.
bool parameter_block_layout(std::span<const uint8_t> boot, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors) {
  if (boot.size() < dos_sector_bytes) return false;
  const bool jumps = boot[0] == 0xe9 || boot[0] == 0xeb;
  const bool block_first = boot[0x0b] == 0 && boot[0x0c] == 2 && boot[0x15] >= 0xf8 && boot[0x1b] == 0;
  if (!jumps && !block_first) return false;
  *sectors = le16(boot, 24);
  *heads = le16(boot, 26);
  // The outputs are already overwritten when this fails; the zero tests must precede the division.
  if (le16(boot, 11) != dos_sector_bytes || *sectors == 0 || *heads == 0) return false;
  *cylinders = le16(boot, 19) / *heads / *sectors;
  // Division drops a partial cylinder: 2880 / 2 / 18 gives 80, but a total below one cylinder
  // gives 0.
  return *cylinders != 0;
}

floppy_outcome layout_outcome(uint32_t cylinders, uint32_t heads, uint32_t sectors, uint32_t* figure) {
  const uint64_t count = uint64_t{cylinders} * heads * sectors;
  if (count == 0) return floppy_outcome::no_layout;
  if (count > floppy_most_sectors) {
    *figure = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
    return floppy_outcome::too_large;
  }
  return floppy_outcome::laid_out;
}

void size_tally::add(uint32_t size) {
  auto entry = std::find_if(tally_.begin(), tally_.end(), [size](const auto& e) { return e.first == size; });
  // insert may reallocate, so its returned iterator is the one to increment.
  if (entry == tally_.end()) entry = tally_.insert(tally_.end(), {size, 0});
  ++entry->second;
}

uint32_t size_tally::commonest() const {
  uint32_t common_size = 0;
  size_t most = 0;
  for (const auto& [size, times] : tally_)
    if (times > most || (times == most && size < common_size)) {
      most = times;
      common_size = size;
    }
  // An empty tally gives 0.
  return common_size;
}


uint32_t other_boot_sector_size(std::span<const uint8_t> boot) {
  if (boot.size() < dos_sector_bytes || (boot[0] != 0xe9 && boot[0] != 0xeb)) return 0;
  const uint32_t size = le16(boot, 11);
  // Clearing the lowest set bit leaves zero only for powers of two: 1024 & 1023 is 0, 1536 & 1535
  // is 1024.
  const bool power_of_two = size >= 128 && size <= 8192 && (size & (size - 1)) == 0;
  if (!power_of_two || size == dos_sector_bytes || le16(boot, 24) == 0 || le16(boot, 26) == 0) return 0;
  return size;
}
