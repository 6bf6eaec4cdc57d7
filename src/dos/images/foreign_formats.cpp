// The table of files known by their signature that quobrant does not read
// (foreign_formats.h), and the words for a file that no row names.
#include "dos/images/foreign_formats.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "dos/bytes.h"
#include "dos/images/archive_formats.h"

namespace {

using namespace std::string_view_literals;

// DMK (a TRS-80 emulators' track image): a 16-byte header, then every
// track whole, each led by a table of 64 pointers to its sector headers.
// Nothing in it is a fixed string, so the header's fields must all hold
// and the file be exactly as long as they say. The header:
//   0  u8  write protect, 00h or FFh    4  u8  options (10h: one side)
//   1  u8  tracks                       5  7 bytes of zeros
//   2  u16 bytes a track               12  u32 0, or 12345678h for a real drive
struct dmk_header {
  uint8_t write_protect, tracks;
  uint16_t track_bytes;
  uint8_t options;
  bool reserved_zero;
  uint32_t real_disk;
};

constexpr size_t dmk_header_bytes = 16;
constexpr size_t dmk_pointer_table_bytes = 128;
constexpr uint8_t dmk_single_sided = 0x10;
constexpr uint8_t dmk_unknown_options = 0x0F;  // bits that no writer sets
constexpr uint16_t dmk_most_track_bytes = 0x4000;
constexpr uint16_t dmk_pointer_offset = 0x3FFF;  // the top bits are density flags

dmk_header dmk_header_of(std::span<const uint8_t> head) {
  const bool zeros = std::all_of(head.begin() + 5, head.begin() + 12, [](uint8_t b) { return b == 0; });
  return {head[0], head[1], le16(head, 2), head[4], zeros, le32(head, 12)};
}

bool signed_as_dmk(std::span<const uint8_t> head, uint64_t file_bytes) {
  if (head.size() < dmk_header_bytes + dmk_pointer_table_bytes) return false;
  const dmk_header header = dmk_header_of(head);
  if ((header.write_protect != 0x00 && header.write_protect != 0xFF) || header.tracks == 0 ||
      header.track_bytes <= dmk_pointer_table_bytes || header.track_bytes > dmk_most_track_bytes ||
      (header.options & dmk_unknown_options) != 0 || !header.reserved_zero)
    return false;
  if (header.real_disk != 0 && header.real_disk != 0x12345678) return false;
  const uint64_t sides = (header.options & dmk_single_sided) != 0 ? 1 : 2;
  if (file_bytes != dmk_header_bytes + uint64_t{header.tracks} * header.track_bytes * sides) return false;
  // The first track's first sector header lies after the pointer table,
  // inside the track; 0 is a track without sectors.
  const uint16_t first = le16(head, dmk_header_bytes) & dmk_pointer_offset;
  return first == 0 || (first >= dmk_pointer_table_bytes && first < header.track_bytes);
}

// JV3 (another TRS-80 format): a table of 2901 three-byte entries (track,
// sector, flags), then a write-protect byte, then the sectors in the
// table's order. A free entry is FFh FFh and flags with the top six bits
// set. The sizes of the used entries must add up to the rest of the file,
// and no used entry may name the same sector as the one before it: a
// sector of zeros (a blank partition table, say) reads as a table of
// sector 0 of track 0 over and over. A disk of more sectors than one
// table holds is not named, so that only the strict sum decides.
enum : size_t { jv3_entries = 2901, jv3_entry_bytes = 3, jv3_write_protect = jv3_entries * jv3_entry_bytes };
constexpr uint8_t jv3_free = 0xFF;
constexpr uint8_t jv3_free_flags = 0xFC;
constexpr uint8_t jv3_size_code = 0x03;
constexpr uint8_t jv3_side = 0x10;

bool signed_as_jv3(std::span<const uint8_t> head, uint64_t file_bytes) {
  if (head.size() <= jv3_write_protect) return false;
  const uint8_t protect = head[jv3_write_protect];
  if (protect != 0x00 && protect != 0xFF) return false;
  constexpr std::array<uint64_t, 4> used_sizes{256, 128, 1024, 512};
  uint64_t used = 0;
  uint64_t data_bytes = 0;
  std::span<const uint8_t> last_used;
  for (size_t entry = 0; entry < jv3_entries; ++entry) {
    const auto fields = head.subspan(entry * jv3_entry_bytes, jv3_entry_bytes);
    if (fields[0] == jv3_free) {
      if (fields[1] != jv3_free || (fields[2] & jv3_free_flags) != jv3_free_flags) return false;
      continue;
    }
    if (!last_used.empty() && fields[0] == last_used[0] && fields[1] == last_used[1] &&
        (fields[2] & jv3_side) == (last_used[2] & jv3_side))
      return false;
    last_used = fields;
    ++used;
    data_bytes += used_sizes[fields[2] & jv3_size_code];
  }
  return used != 0 && used < jv3_entries && file_bytes == jv3_write_protect + 1 + data_bytes;
}

// A KryoFlux stream file (the flux of one track) is the device's stream
// as it came over USB, which begins with an out-of-band block: 0Dh, its
// type, and its length; the first is the device's information, in text.
enum : size_t { kryoflux_oob = 0, kryoflux_type = 1, kryoflux_length = 2, kryoflux_block = 4 };
constexpr uint8_t kryoflux_oob_mark = 0x0D;

bool signed_as_kryoflux_stream(std::span<const uint8_t> head, uint64_t) {
  if (head.size() < kryoflux_block || head[kryoflux_oob] != kryoflux_oob_mark) return false;
  const uint16_t length = le16(head, kryoflux_length);
  switch (head[kryoflux_type]) {
    case 1:  // stream information
    case 3:  // end of the stream
      return length == 8;
    case 2:  // an index hole
      return length == 12;
    case 4: {  // the device's information, as "name=value, ..." text
      const auto text = head.subspan(kryoflux_block, std::min<size_t>(length, head.size() - kryoflux_block));
      return length != 0 && std::all_of(text.begin(), text.end(), [](uint8_t b) { return b == 0 || (b >= 0x20 && b < 0x7F); });
    }
    default:
      return false;
  }
}

constexpr std::string_view reads_sectors = "quobrant reads sector images";
constexpr std::string_view unpack_it = "unpack it and give the disk images in it";

// The flux and track images first (SCP and HFE are read: formats.h): they are what a rescuer is most likely
// to have beside the sector images.
constexpr std::array foreign_formats{
    foreign_format{"HXCMFM", "an HxC MFM track image", reads_sectors, nullptr},
    foreign_format{"CAPS\0\0\0\x0c"sv, "an IPF preservation image", reads_sectors, nullptr},
    foreign_format{"86BF", "an 86F track image", reads_sectors, nullptr},
    foreign_format{"A2R2\xff\x0a\x0d\x0a", "an Applesauce flux image", reads_sectors, nullptr},
    foreign_format{"A2R3\xff\x0a\x0d\x0a", "an Applesauce flux image", reads_sectors, nullptr},
    foreign_format{"WOZ1\xff\x0a\x0d\x0a", "a WOZ track image", reads_sectors, nullptr},
    foreign_format{"WOZ2\xff\x0a\x0d\x0a", "a WOZ track image", reads_sectors, nullptr},
    foreign_format{"", "a KryoFlux stream file (the flux of one track)",
                   "give the folder of the disk's stream files (trackNN.S.raw)", signed_as_kryoflux_stream},
    foreign_format{"", "a DMK track image", reads_sectors, signed_as_dmk},
    // libdsk reads JV3, but only when told to: its detection takes such a
    // file for raw bytes first.
    foreign_format{"", "a JV3 image",
                   "dsktrans -itype jv3 IMAGE -otype raw NEW.img makes a raw image of it that quobrant reads",
                   signed_as_jv3},
    foreign_format{"PK\x03\x04", "a ZIP archive", unpack_it, nullptr},
    foreign_format{"PK\x05\x06", "an empty ZIP archive", "it holds no disk image", nullptr},
    foreign_format{"7z\xbc\xaf\x27\x1c", "a 7-Zip archive", unpack_it, nullptr},
    foreign_format{"Rar!\x1a\x07", "a RAR archive", unpack_it, nullptr},
    foreign_format{"\xfd" "7zXZ\0"sv, "an xz-compressed file", "unpack it and give the disk image in it", nullptr},
    foreign_format{"\x28\xb5\x2f\xfd", "a zstd-compressed file", "unpack it and give the disk image in it", nullptr},
    foreign_format{"MZ", "a DOS or Windows program", "quobrant reads disk images", nullptr},
};

bool begins_with(std::span<const uint8_t> head, std::string_view magic) {
  return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin(), [](char want, uint8_t have) {
           return static_cast<uint8_t>(want) == have;
         });
}

// Enough of a DOS boot sector that its refusal should name the field that
// failed: the end mark 55h AAh, or a sector size that DOS uses.
bool may_be_damaged_boot_sector(std::span<const uint8_t> head) {
  if (head.size() < dos_sector_bytes) return false;
  if (head[510] == 0x55 && head[511] == 0xAA) return true;
  const uint16_t bytes_per_sector = le16(head, 11);
  return bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 || bytes_per_sector == 4096;
}

bool is_text_byte(uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r'; }

// What the first sector of a file that nothing names holds, in words.
std::string first_bytes_meaning(std::span<const uint8_t> head) {
  const auto sector = head.first(std::min<size_t>(head.size(), dos_sector_bytes));
  if (std::all_of(sector.begin(), sector.end(), [&](uint8_t b) { return b == sector[0]; })) {
    if (sector[0] == 0) return "its first sector holds only zeros";
    char filled[48];
    std::snprintf(filled, sizeof filled, "its first sector holds only bytes %02Xh", sector[0]);
    return filled;
  }
  if (std::all_of(sector.begin(), sector.end(), is_text_byte)) return "it begins as text";
  char begins[64];
  std::snprintf(begins, sizeof begins, "it begins %02X %02X %02X %02X, not as a DOS boot sector does", sector[0],
                sector[1], sector[2], sector[3]);
  return begins;
}

}  // namespace

const foreign_format* foreign_format_of(std::span<const uint8_t> head, uint64_t file_bytes) {
  const auto found = std::find_if(foreign_formats.begin(), foreign_formats.end(), [&](const foreign_format& format) {
    return begins_with(head, format.magic) && (format.signed_as == nullptr || format.signed_as(head, file_bytes));
  });
  return found == foreign_formats.end() ? nullptr : &*found;
}

std::string foreign_file_refusal(std::span<const uint8_t> head, uint64_t file_bytes) {
  if (begins_as_boot_sector(head)) return {};
  if (const foreign_format* format = foreign_format_of(head, file_bytes))
    return std::string(format->what) + ": " + std::string(format->advice);
  if (head.size() < dos_sector_bytes || may_be_damaged_boot_sector(head)) return {};
  return "not a disk image that quobrant reads: " + first_bytes_meaning(head);
}
