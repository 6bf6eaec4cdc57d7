// ImageDisk images (imd_image.h): the scan of the file, the volume's
// layout, and the reads of its sectors.
#include "dos/images/imd.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace {

constexpr uint32_t sector_size = 512;
constexpr uint8_t header_end = 0x1a;
constexpr uint8_t cylinder_map_flag = 0x80;
constexpr uint8_t head_map_flag = 0x40;
constexpr uint8_t head_mask = 0x3f;
constexpr uint8_t largest_size_code = 6;  // 8192 bytes
constexpr uint8_t size_table_code = 0xff;
constexpr uint8_t first_error_type = 5;
constexpr uint8_t last_record_type = 8;

// A floppy has at most 2 times 86 tracks: the bounds keep a damaged file
// from making the scan hold more than any disk could.
constexpr size_t most_tracks = 1024;
constexpr size_t most_records = 4 * size_t{imd_most_sectors};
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

imd_reader::imd_reader(floppy_read_at read_at) : stream_(std::move(read_at), 0, false) {}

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
  if (tracks_.size() >= most_tracks || records_.size() + count > most_records) return false;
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

  tracks_.push_back({cylinder, static_cast<uint8_t>(head_and_flags & head_mask), damaged, records_.size(), 0});
  for (size_t n = 0; n < count; ++n) {
    sector_record record;
    record.id_cylinder = cylinders[n];
    record.id_head = heads[n];
    record.number = numbers[n];
    record.size = sizes[n];
    if (!read_sector_record(&record)) return false;
    records_.push_back(record);
    ++tracks_.back().count;
  }
  return true;
}

// A sector's type byte and what follows it. false when the record cannot
// be read (an unknown type, the file ended).
bool imd_reader::read_sector_record(sector_record* record) {
  uint8_t type = 0;
  if (stream_.offset() > most_record_bytes || !stream_.next(&type) || type > last_record_type) return false;
  if (type == 0) return true;
  record->error = type >= first_error_type;
  if (type % 2 == 0) {
    record->kind = record_kind::fill;
    return stream_.next(&record->fill);
  }
  record->kind = record_kind::data;
  record->offset = stream_.offset();
  return stream_.skip(record->size);
}

// The record that stands for the track at (cylinder, head), or -1.
int64_t imd_reader::find_track(uint32_t cylinder, uint32_t head) const {
  return track_index_.at(cylinder, head);
}

// The one record of the track whose ID names the sector: two that do
// cannot be told apart.
const imd_reader::sector_record* imd_reader::find_sector(int64_t track, uint32_t cylinder, uint32_t head,
                                                         uint32_t number) const {
  if (track < 0) return nullptr;
  const track_record& found = tracks_[static_cast<size_t>(track)];
  return sector_named(std::span<const sector_record>(records_).subspan(found.first, found.count), cylinder, head,
                      number);
}

// ---- The layout ----

bool imd_reader::readable(const sector_record* record) {
  return record != nullptr && record->kind != record_kind::no_data && !record->error && record->size == sector_size;
}

// The layout from the boot sector, when the first track holds a DOS one.
bool imd_reader::boot_sector_layout() {
  const int64_t first_track = find_track(0, 0);
  if (first_track < 0) return false;
  const track_record& track = tracks_[static_cast<size_t>(first_track)];
  // A first track of other sectors is no DOS disk, whatever it holds.
  if (track.count == 0 || records_[track.first].size != sector_size) return false;
  const sector_record* boot = find_sector(first_track, 0, 0, 1);
  if (!readable(boot)) return false;
  std::array<uint8_t, sector_size> bytes{};
  if (boot->kind == record_kind::fill)
    bytes.fill(boot->fill);
  else if (!stream_.fetch(boot->offset, bytes))
    return false;
  return parameter_block_layout(bytes, &cylinders_, &heads_, &sectors_per_track_);
}

// The layout that the whole file's tracks give: the highest cylinder and
// head, the longest track, and the commonest sector size (the smaller of
// two as common), which must be 512 bytes.
floppy_outcome imd_reader::track_layout(uint32_t* figure) {
  size_tally tally;
  for (size_t n = 0; n < tracks_.size(); ++n) {
    if (!standing_[n]) continue;
    const track_record& track = tracks_[n];
    for (size_t record = track.first; record < track.first + track.count; ++record) tally.add(records_[record].size);
    cylinders_ = std::max<uint32_t>(cylinders_, track.cylinder + 1u);
    heads_ = std::max<uint32_t>(heads_, track.head + 1u);
    sectors_per_track_ = std::max<uint32_t>(sectors_per_track_, static_cast<uint32_t>(track.count));
  }
  if (tally.empty()) return floppy_outcome::no_layout;
  if (tally.commonest() == sector_size) return floppy_outcome::laid_out;
  // Named by the first sector of the first track, as a controller reading
  // the disk's first ID would find it.
  const int64_t first_track = find_track(0, 0);
  if (first_track < 0 || tracks_[static_cast<size_t>(first_track)].count == 0) return floppy_outcome::no_layout;
  *figure = records_[tracks_[static_cast<size_t>(first_track)].first].size;
  return floppy_outcome::sector_size;
}

floppy_outcome imd_reader::open(uint32_t* figure) {
  *figure = 0;
  if (pass_header())
    while (read_track()) {
    }
  std::vector<floppy_track_claim> claims;
  for (const track_record& track : tracks_) claims.push_back({track.cylinder, track.head, track.damaged});
  standing_ = standing_track_records(claims);
  track_index_ = standing_track_index(std::span<const track_record>(tracks_), standing_);
  if (const floppy_outcome outcome =
          volume_layout(boot_sector_layout(), &cylinders_, &heads_, &sectors_per_track_, figure,
                        [this](uint32_t* found) { return track_layout(found); });
      outcome != floppy_outcome::laid_out)
    return outcome;
  const uint64_t count = uint64_t{cylinders_} * heads_ * sectors_per_track_;
  places_.assign(static_cast<size_t>(count), place{});
  track_resolved_.assign(static_cast<size_t>(count / sectors_per_track_), false);
  return floppy_outcome::laid_out;
}

// Finds the places of a track's sectors.
void imd_reader::resolve_track(uint64_t logical_track) {
  track_resolved_[static_cast<size_t>(logical_track)] = true;
  const auto cylinder = static_cast<uint32_t>(logical_track / heads_);
  const auto head = static_cast<uint32_t>(logical_track % heads_);
  const int64_t track = find_track(cylinder, head);
  if (track < 0) return;
  const track_record& found = tracks_[static_cast<size_t>(track)];
  const std::span<const sector_record> records = std::span<const sector_record>(records_).subspan(found.first, found.count);
  named_.resize(sectors_per_track_);
  sectors_named(records, cylinder, head, std::span(named_));
  for (uint32_t number = 1; number <= sectors_per_track_; ++number) {
    const int32_t named = named_[number - 1];
    const sector_record* record = named < 0 ? nullptr : &records[static_cast<size_t>(named)];
    if (!readable(record)) continue;
    place& sector = places_[static_cast<size_t>(logical_track * sectors_per_track_ + number - 1)];
    sector.what = record->kind == record_kind::fill ? place::kind::fill : place::kind::data;
    sector.fill = record->fill;
    sector.offset = record->offset;
  }
}

// ---- Reading sectors ----

uint16_t imd_reader::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  const floppy_sector_reader::calls calls{
      places_.size(),
      [this](uint64_t sector) {
        const uint64_t track = sector / sectors_per_track_;
        if (!track_resolved_[static_cast<size_t>(track)]) resolve_track(track);
        const place& here = places_[static_cast<size_t>(sector)];
        if (here.what == place::kind::unreadable) return floppy_place{};
        return floppy_place{here.what == place::kind::data ? floppy_place::kind::stored : floppy_place::kind::other,
                            here.offset};
      },
      [this](uint64_t sector, std::span<uint8_t> into) {
        std::fill(into.begin(), into.end(), places_[static_cast<size_t>(sector)].fill);
        return true;
      },
      [this](uint64_t offset, std::span<uint8_t> into) {
        return stream_.copy_held(offset, into) || stream_.read_at(offset, into) == into.size();
      }};
  return reader_.read(calls, first, count, out, good);
}
