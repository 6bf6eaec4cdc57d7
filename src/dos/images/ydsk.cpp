// YDSK images (ydsk.h): the header, the disk's layout, and the
// reads of its sectors.
#include "dos/images/ydsk.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/bytes.h"

namespace {

constexpr std::string_view signature = "<CPM_Disk>";
constexpr size_t records_at = 0x20, block_shift_at = 0x22, blocks_at = 0x25, reserved_at = 0x2d, shift_at = 0x2f;
constexpr uint32_t record_bytes = 128;

// 128 << n, or a size past any sector's when n is past any.
uint32_t size_of_shift(uint8_t shift) { return shift <= 16 ? record_bytes << shift : 1u << 24; }

uint64_t offset_of(uint64_t sector) { return ydsk_header_bytes + sector * dos_sector_bytes; }

}  // namespace

bool begins_as_ydsk(std::span<const uint8_t> head) {
  return head.size() >= ydsk_header_bytes && std::equal(signature.begin(), signature.end(), head.begin());
}

ydsk_reader::ydsk_reader(floppy_read_at read_at) : read_at_(std::move(read_at)) {}

// The boot sector: the file's first sector.
sector_place ydsk_reader::boot_place() { return sector_place::stored_at(offset_of(0)); }

// How many sectors the file holds a byte of at least, up to 2^24 (8 GB,
// far past any floppy, so that a refusal gives the file's figure): found
// by reading a byte at a time, halving the range.
uint64_t ydsk_reader::sectors_held() {
  const auto holds_some_of = [this](uint64_t sector) {
    std::array<uint8_t, 1> byte{};
    return read_at_(offset_of(sector), byte) == 1;
  };
  uint64_t low = 0, high = uint64_t{1} << 24;  // low held, high not known to be
  if (holds_some_of(high - 1)) return high;
  while (low + 1 < high) {
    const uint64_t middle = (low + high) / 2;
    (holds_some_of(middle - 1) ? low : high) = middle;
  }
  return low;
}

// libdsk's layout of a file without a boot sector: one head of the
// header's sectors, and the tracks that the CP/M parameters give or, when
// the header has none, that the file holds, the last one rounded up. The
// sectors lie one after another whatever the header's size says: a DOS
// boot sector of 512-byte sectors where the first one lies is the disk's
// own word, and a damaged size byte does not outweigh it, but without one
// the size is the header's.
floppy_outcome ydsk_reader::records_layout(uint32_t* figure) {
  const uint32_t size = size_of_shift(header_[shift_at]);
  if (size != dos_sector_bytes) {
    *figure = size;
    return floppy_outcome::sector_size;
  }
  header_sectors_ = le16(header_, records_at) >> header_[shift_at];
  // libdsk's tracks would be of no bytes: it has no disk to give.
  if (header_sectors_ == 0) return floppy_outcome::no_layout;
  const uint64_t track_bytes = uint64_t{header_sectors_} * dos_sector_bytes;
  const uint16_t blocks = le16(header_, blocks_at);
  const uint8_t block_shift = header_[block_shift_at];
  uint64_t disk_bytes = 0;
  if (blocks != 0 && block_shift != 0)
    disk_bytes = (uint64_t{record_bytes} << std::min<uint8_t>(block_shift, 24)) * (uint64_t{blocks} + 1) +
                 track_bytes * le16(header_, reserved_at);
  else
    disk_bytes = sectors_held() * dos_sector_bytes;
  cylinders_ = static_cast<uint32_t>(std::min<uint64_t>((disk_bytes + track_bytes - 1) / track_bytes, UINT32_MAX));
  heads_ = 1;
  sectors_per_track_ = header_sectors_;
  return floppy_outcome::laid_out;
}

void ydsk_reader::resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) {
  const uint64_t first = (uint64_t{cylinder} * heads_ + head) * sectors_per_track_;
  for (size_t n = 0; n < track.size(); ++n) track[n] = sector_place::stored_at(offset_of(first + n));
}
