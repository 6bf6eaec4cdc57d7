// The layout of a floppy disk, as DOS reads one: from its boot sector's
// parameter block, or else from what an image's own records give, and
// what such a layout comes to.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dos/images/floppy_reader.h"

// The layout that a boot sector's parameter block gives, as DOS reads a
// floppy: the boot sector begins with an x86 jump, or with a parameter
// block where the jump would be. The total is the 16-bit one: no floppy
// needs more. false when it gives none.
bool parameter_block_layout(std::span<const uint8_t> boot, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors);

// The sector size that a boot sector's parameter block names, when it
// names one other than 512 bytes (a DOS disk of other sectors): 0 when it
// names 512 bytes or is no parameter block.
uint32_t other_boot_sector_size(std::span<const uint8_t> boot);

// What a layout of cylinders, heads and sectors per track comes to: laid
// out, or no layout (none at all) or too large (*figure the sectors).
floppy_outcome layout_outcome(uint32_t cylinders, uint32_t heads, uint32_t sectors, uint32_t* figure);

// The disk's layout as DOS reads a floppy: the boot sector's when the
// reader found one there (and set the three from it), else the one that
// records_layout finds in the file's own records, from zero; then what
// layout_outcome makes of it.
template <typename layout_of_records>
floppy_outcome volume_layout(bool from_boot, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors,
                             uint32_t* figure, layout_of_records&& records_layout) {
  if (!from_boot) {
    *cylinders = *heads = *sectors = 0;
    if (const floppy_outcome outcome = records_layout(figure); outcome != floppy_outcome::laid_out) return outcome;
  }
  return layout_outcome(*cylinders, *heads, *sectors, figure);
}

// The sector sizes of a file's records, counted for the commonest: the
// layout of a file without a usable boot sector is in that size.
class size_tally {
 public:
  void add(uint32_t size);
  bool empty() const { return tally_.empty(); }
  // The commonest size, the smaller of two as common.
  uint32_t commonest() const;

 private:
  std::vector<std::pair<uint32_t, size_t>> tally_;
};
