// YDSK images (ydsk_image.h): the header, the volume's layout, and the
// reads of its sectors.
#include "dos/images/ydsk.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr uint32_t sector_size = 512;
constexpr std::string_view signature = "<CPM_Disk>";
constexpr size_t records_at = 0x20, block_shift_at = 0x22, blocks_at = 0x25, reserved_at = 0x2d, shift_at = 0x2f;
constexpr uint32_t record_bytes = 128;

uint16_t le16(std::span<const uint8_t> bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// 128 << n, or a size past any sector's when n is past any.
uint32_t size_of_shift(uint8_t shift) { return shift <= 16 ? record_bytes << shift : 1u << 24; }

uint64_t offset_of(uint64_t sector) { return ydsk_header_bytes + sector * sector_size; }

}  // namespace

bool begins_as_ydsk(std::span<const uint8_t> head) {
  return head.size() >= ydsk_header_bytes && std::equal(signature.begin(), signature.end(), head.begin());
}

ydsk_reader::ydsk_reader(floppy_read_at read_at) : read_at_(std::move(read_at)) {}

// The layout from the boot sector, the file's first sector.
bool ydsk_reader::boot_sector_layout() {
  std::array<uint8_t, sector_size> boot{};
  if (read_at_(offset_of(0), boot) != boot.size()) return false;
  return parameter_block_layout(boot, &cylinders_, &heads_, &layout_sectors_);
}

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
// the header has none, that the file holds, the last one rounded up.
void ydsk_reader::header_layout(std::span<const uint8_t> header) {
  const uint64_t track_bytes = uint64_t{sectors_per_track_} * sector_size;
  const uint16_t blocks = le16(header, blocks_at);
  const uint8_t block_shift = header[block_shift_at];
  uint64_t disk_bytes = 0;
  if (blocks != 0 && block_shift != 0)
    disk_bytes = (uint64_t{record_bytes} << std::min<uint8_t>(block_shift, 24)) * (uint64_t{blocks} + 1) +
                 track_bytes * le16(header, reserved_at);
  else
    disk_bytes = sectors_held() * sector_size;
  cylinders_ = static_cast<uint32_t>(std::min<uint64_t>((disk_bytes + track_bytes - 1) / track_bytes, UINT32_MAX));
  heads_ = 1;
  layout_sectors_ = sectors_per_track_;
}

floppy_outcome ydsk_reader::open(uint32_t* figure) {
  *figure = 0;
  std::array<uint8_t, ydsk_header_bytes> header{};
  if (read_at_(0, header) != header.size()) return floppy_outcome::no_layout;
  // The sectors lie one after another whatever the header's size says: a
  // DOS boot sector of 512-byte sectors where the first one lies is the
  // disk's own word, and a damaged size byte does not outweigh it.
  if (!boot_sector_layout()) {
    const uint32_t size = size_of_shift(header[shift_at]);
    if (size != sector_size) {
      *figure = size;
      return floppy_outcome::sector_size;
    }
    sectors_per_track_ = le16(header, records_at) >> header[shift_at];
    // libdsk's tracks would be of no bytes: it has no disk to give.
    if (sectors_per_track_ == 0) return floppy_outcome::no_layout;
    header_layout(header);
  }
  if (const floppy_outcome outcome = layout_outcome(cylinders_, heads_, layout_sectors_, figure);
      outcome != floppy_outcome::laid_out)
    return outcome;
  sector_count_ = uint64_t{cylinders_} * heads_ * layout_sectors_;
  return floppy_outcome::laid_out;
}

uint16_t ydsk_reader::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  const floppy_sector_reader::calls calls{
      sector_count_,
      [](uint64_t sector) { return floppy_place{floppy_place::kind::stored, offset_of(sector)}; },
      [](uint64_t, std::span<uint8_t>) { return false; },
      [this](uint64_t offset, std::span<uint8_t> into) { return read_at_(offset, into) == into.size(); }};
  return reader_.read(calls, first, count, out, good);
}
