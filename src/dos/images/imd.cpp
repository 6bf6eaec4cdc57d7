// ImageDisk images (imd.h): the scan of the file, the disk's
// layout, and the reads of its sectors.
#include "dos/images/imd.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr uint8_t header_end = 0x1a;
constexpr uint8_t cylinder_map_flag = 0x80;
constexpr uint8_t head_map_flag = 0x40;
constexpr uint8_t head_mask = 0x3f;
constexpr uint8_t largest_size_code = 6;  // 8192 bytes
constexpr uint8_t size_table_code = 0xff;
constexpr uint8_t first_error_type = 5;
constexpr uint8_t last_record_type = 8;

// The records of the largest floppy take a little over 3 MiB, and a
// comment is a few lines of text: a scan that has gone further reads no
// floppy's image.
constexpr uint64_t most_record_bytes = uint64_t{8} << 20;
constexpr uint64_t most_comment_bytes = uint64_t{1} << 20;
// ImageDisk's modes: 500, 300 and 250 kbps, FM (0-2) or MFM (3-5).
constexpr uint8_t last_mode = 5;
constexpr uint8_t flag_bits = cylinder_map_flag | head_map_flag;

}  // namespace

bool begins_as_imd(std::span<const uint8_t> head) {
  constexpr std::string_view signature = "IMD ";
  return head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin());
}

// ---- The scan ----

imd_reader::imd_reader(floppy_read_at read_at) : id_table_reader(false), stream_(std::move(read_at), 0, false) {}

// Passes the header and comment, up to the 1Ah that ends them. false when
// the file ends first, or goes on past any comment.
bool imd_reader::pass_header() {
  uint8_t byte = 0;
  while (stream_.offset() < most_comment_bytes && stream_.next(&byte))
    if (byte == header_end) return true;
  return false;
}

// One track: its header, its maps and its sectors. false ends the scan; a
// track cut short keeps the sectors that are whole.
bool imd_reader::read_track() {
  std::array<uint8_t, 5> header{};
  if (stream_.offset() > most_record_bytes || !stream_.take(header)) return false;
  const uint8_t mode = header[0], cylinder = header[1], head_and_flags = header[2], count = header[3],
                size_code = header[4];
  if (size_code > largest_size_code && size_code != size_table_code) return false;
  if (!table_.has_room(count)) return false;
  // The format carries no check; a mode or a head that no disk has is the
  // nearest it comes to one. Such a header names no track, and a second
  // one after it says the scan is out of step.
  const bool damaged = mode > last_mode || (head_and_flags & ~flag_bits) > 1;
  if (damaged && after_damage_) return false;
  after_damage_ = damaged;

  std::array<uint8_t, 255> numbers{}, cylinders{}, heads{};
  std::array<uint32_t, 255> sizes{};
  const auto first = [count](auto& map) { return std::span(map).first(count); };
  if (!stream_.take(first(numbers))) return false;
  std::fill_n(cylinders.begin(), count, cylinder);
  std::fill_n(heads.begin(), count, static_cast<uint8_t>(head_and_flags & head_mask));
  if ((head_and_flags & cylinder_map_flag) != 0 && !stream_.take(first(cylinders))) return false;
  if ((head_and_flags & head_map_flag) != 0 && !stream_.take(first(heads))) return false;
  for (size_t n = 0; n < count; ++n) {
    std::array<uint8_t, 2> size{};
    if (size_code != size_table_code)
      sizes[n] = 128u << size_code;
    else if (stream_.take(size))
      sizes[n] = uint32_t{size[0]} | uint32_t{size[1]} << 8;
    else
      return false;
  }

  table_.add_track(cylinder, static_cast<uint8_t>(head_and_flags & head_mask), damaged);
  for (size_t n = 0; n < count; ++n) {
    id_sector sector;
    sector.id_cylinder = cylinders[n];
    sector.id_head = heads[n];
    sector.number = numbers[n];
    sector.size = sizes[n];
    if (!read_sector_record(&sector)) return false;
    table_.add_sector(sector);
  }
  return true;
}

// A sector's type byte and what follows it: no data and a data error
// make it unreadable. false when the record cannot be read (an unknown
// type, the file ended).
bool imd_reader::read_sector_record(id_sector* sector) {
  uint8_t type = 0;
  if (stream_.offset() > most_record_bytes || !stream_.next(&type) || type > last_record_type) return false;
  const bool flagged = type == 0 || type >= first_error_type;
  sector->place = sector_place::unreadable_for(sector_fault::flagged);
  if (type == 0) return true;
  if (type % 2 == 0) {
    uint8_t fill = 0;
    if (!stream_.next(&fill)) return false;
    if (!flagged) sector->place = sector_place::filled_with(fill);
    return true;
  }
  if (!flagged) sector->place = sector_place::stored_at(stream_.offset());
  return stream_.skip(sector->size);
}

// ---- The layout ----

// The whole file's records: no track can be taken for its record before
// every record that might also name it has been seen.
bool imd_reader::scan() {
  if (pass_header())
    while (read_track()) {
    }
  table_.settle();
  return true;
}
