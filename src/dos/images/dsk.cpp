// DSK and EDSK images (dsk.h): the header, the tracks' blocks, the
// disk's layout, and the reads of its sectors.
#include "dos/images/dsk.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/bytes.h"

namespace {

constexpr uint8_t dos_size_code = 2;
constexpr size_t header_bytes = 256;
constexpr size_t tracks_at = 0x30, sides_at = 0x31, track_size_at = 0x32, size_table_at = 0x34;
constexpr size_t block_unit = 256;
constexpr size_t count_at = 0x15, entries_at = 0x18, entry_bytes = 8;
constexpr std::string_view track_signature = "Track-Info\r\n";
// How far either way from its place the next record's block is looked
// for: more than any floppy's track holds.
constexpr uint64_t shift_window_bytes = 32768;
// 255 sectors' entries take 9 units.
constexpr size_t largest_block = 9 * block_unit;

constexpr size_t track_size_code_at = 0x14;

// A floppy has at most 2 times 86 tracks: the bound keeps a damaged header
// from making the reader hold more than any disk could. An EDSK's table
// has room for 204 tracks.
constexpr size_t most_tracks = 1024;
constexpr size_t edsk_most_tracks = header_bytes - size_table_at;


bool begins_with(std::span<const uint8_t> head, std::string_view signature) {
  return head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin());
}

// 128 << n, or a size no track's record can hold when n is past any.
uint32_t size_of_code(uint8_t code) { return code <= 16 ? 128u << code : 1u << 24; }

// The Track-Info block of count sectors: 256 bytes, more in steps of 256
// when its entries need them.
size_t block_bytes(size_t count) {
  return std::max(block_unit, (entries_at + entry_bytes * count + block_unit - 1) / block_unit * block_unit);
}

}  // namespace

bool begins_as_dsk(std::span<const uint8_t> head) { return begins_with(head, "MV - CPC"); }
bool begins_as_edsk(std::span<const uint8_t> head) { return begins_with(head, "EXTENDED"); }

dsk_reader::dsk_reader(floppy_read_at read_at, bool extended) : read_at_(std::move(read_at)), extended_(extended) {}

// ---- The header and the tracks' blocks ----

// The file's bytes at offset, from the windows when they hold them; else
// read with what follows them, up to floppy_window_bytes: the track's
// sectors and the next tracks' blocks, as the reads come in the file's
// order.
bool dsk_reader::fetch(uint64_t offset, std::span<uint8_t> out) {
  if (!windows_.holds(offset, out.size()) && out.size() <= floppy_window_bytes)
    windows_.read(read_at_, offset, floppy_window_bytes);
  if (const std::span<const uint8_t> bytes = windows_.held(offset, out.size()); bytes.size() == out.size()) {
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
  }
  return read_at_(offset, out) == out.size();
}

// Where every track's record lies, from the disk information block. false
// when the file does not hold the whole block.
bool dsk_reader::read_header() {
  std::array<uint8_t, header_bytes> header{};
  if (read_at_(0, header) != header.size()) return false;
  tracks_ = header[tracks_at];
  sides_ = header[sides_at];
  const size_t positions = std::min<size_t>(size_t{tracks_} * sides_, extended_ ? edsk_most_tracks : most_tracks);
  record_offsets_.assign(1, header_bytes);
  for (size_t position = 0; position < positions; ++position) {
    const uint64_t size = extended_ ? uint64_t{header[size_table_at + position]} * block_unit
                                    : uint64_t{le16(header, track_size_at)};
    record_offsets_.push_back(record_offsets_.back() + size);
  }
  return true;
}

// The block of the track at that place in the file, into *entries. false
// when the track is missing: past the file's tracks, not formatted, no
// signature, a block longer than its record, the file cut off inside it.
bool dsk_reader::read_track(uint64_t position, std::vector<sector_entry>* entries) {
  entries->clear();
  if (position + 1 >= record_offsets_.size()) return false;
  const uint64_t begin = record_offsets_[static_cast<size_t>(position)];
  const uint64_t end = record_offsets_[static_cast<size_t>(position) + 1];
  std::array<uint8_t, largest_block> block;  // the reads overwrite what is used of it
  if (end - begin < block_unit || !fetch(begin, std::span(block).first(block_unit))) return false;
  if (!begins_with(block, track_signature) || !next_record_in_place(position)) return false;
  const size_t count = block[count_at];
  const size_t length = block_bytes(count);
  if (length > end - begin) return false;
  if (length > block_unit && !fetch(begin + block_unit, std::span(block).subspan(block_unit, length - block_unit)))
    return false;
  // A sector's data lie where the lengths of those before it put them. In
  // an EDSK whose lengths fill the record as its size says (to the 256
  // bytes it is rounded to), they hold together. Otherwise one of them may
  // lie: a length that cannot be its sector's (in a DSK, a size other than
  // the track's; in an EDSK, a length that is no whole number of its
  // sectors, or none for a sector read whole) puts it and every later
  // sector out of step, and none of them can be read; lengths that run
  // past an EDSK's record leave no sector that can be told to be in place.
  uint64_t data = begin + length;
  bool in_step = true;
  for (size_t n = 0; n < count; ++n) {
    const std::span<const uint8_t> at = std::span(block).subspan(entries_at + n * entry_bytes, entry_bytes);
    sector_entry entry;
    entry.id_cylinder = at[0];
    entry.id_head = at[1];
    entry.number = at[2];
    entry.size_code = at[3];
    entry.st1 = at[4];
    entry.st2 = at[5];
    entry.length = extended_ ? le16(at, 6) : size_of_code(entry.size_code);
    entry.offset = data;
    in_step = in_step && length_fits(entry, block[track_size_code_at]);
    entry.in_step = in_step;
    entry.whole = data + entry.length <= end;
    data += entry.length;
    entries->push_back(entry);
  }
  const uint64_t filled = (data - begin + block_unit - 1) / block_unit * block_unit;
  if (extended_ && (filled == end - begin || data > end))
    for (sector_entry& entry : *entries) entry.in_step = data <= end;
  return true;
}

// Bytes put into a record, or taken out of it, move every later record
// from the place that the sizes give it, while the record's own block
// still reads: its sectors' bytes are then not where the block puts them.
// The next record's block found a little way off its place, and at no
// record's place, tells so. A next block damaged where it stands, or a
// file that ends there, says nothing of this record.
bool dsk_reader::next_record_in_place(uint64_t position) {
  const uint64_t begin = record_offsets_[static_cast<size_t>(position)];
  const uint64_t end = record_offsets_[static_cast<size_t>(position) + 1];
  if (end == record_offsets_.back()) return true;
  std::array<uint8_t, track_signature.size()> next{};
  if (!fetch(end, next) || begins_with(next, track_signature)) return true;
  const uint64_t from = std::max(begin + 1, end > shift_window_bytes ? end - shift_window_bytes : 0);
  std::vector<uint8_t> around(static_cast<size_t>(end + shift_window_bytes - from));
  around.resize(read_at_(from, around));
  for (auto at = around.begin();; ++at) {
    at = std::search(at, around.end(), track_signature.begin(), track_signature.end());
    if (at == around.end()) return true;
    const uint64_t found = from + static_cast<uint64_t>(at - around.begin());
    if (!std::binary_search(record_offsets_.begin(), record_offsets_.end(), found)) return false;
  }
}

// Whether a sector's stored length can be its own: the later sectors'
// places follow from it.
bool dsk_reader::length_fits(const sector_entry& entry, uint8_t track_size_code) const {
  if (!extended_) return entry.size_code == track_size_code;
  // 8 KB sectors and larger are stored as far as a controller reads them.
  if (entry.size_code > 5) return true;
  const uint32_t size = size_of_code(entry.size_code);
  return entry.length % size == 0 && (entry.length > 0 || fdc_status_says_no_data(entry.st1, entry.st2));
}

// Where the entry's sector lies: its 512 bytes read whole, in its track's
// record, and any copies of it the same.
sector_place dsk_reader::place_of(const sector_entry* entry) {
  if (entry == nullptr) return {};
  if (entry->size_code != dos_size_code || entry->length < dos_sector_bytes)
    return sector_place::unreadable_for(sector_fault::other_size);
  if (!entry->whole || !entry->in_step) return sector_place::unreadable_for(sector_fault::damaged);
  if (fdc_status_says_no_data(entry->st1, entry->st2)) return sector_place::unreadable_for(sector_fault::flagged);
  if (!copies_agree(*entry)) return sector_place::unreadable_for(sector_fault::ambiguous);
  return sector_place::stored_at(entry->offset);
}

// A sector stored once, or stored several times the same: libdsk gives any
// one of the copies.
bool dsk_reader::copies_agree(const sector_entry& entry) {
  const uint32_t copies = entry.length / dos_sector_bytes;
  if (copies < 2) return true;
  window_.resize(size_t{copies} * dos_sector_bytes);
  if (!fetch(entry.offset, window_)) return false;
  for (uint32_t copy = 1; copy < copies; ++copy)
    if (!std::equal(window_.begin(), window_.begin() + dos_sector_bytes,
                    window_.begin() + static_cast<std::ptrdiff_t>(copy * dos_sector_bytes)))
      return false;
  return true;
}

// ---- The layout ----

// The boot sector, when the first track is one of 512-byte sectors.
sector_place dsk_reader::boot_place() {
  if (!read_track(0, &entries_) || entries_.empty()) return {};
  // A first track of other sectors is no DOS disk, whatever it holds.
  if (entries_.front().size_code != dos_size_code) return {};
  const auto boot = std::find_if(entries_.begin(), entries_.end(), [](const sector_entry& entry) {
    return entry.id_cylinder == 0 && entry.id_head == 0 && entry.number == 1;
  });
  return place_of(boot == entries_.end() ? nullptr : &*boot);
}

// The layout that the tracks give: the highest cylinder and side holding
// a sector, the longest track, and the commonest sector size (the smaller
// of two as common), which must be 512 bytes.
floppy_outcome dsk_reader::records_layout(uint32_t* figure) {
  size_tally tally;
  uint32_t first_size = 0;
  for (uint64_t position = 0; position + 1 < record_offsets_.size(); ++position) {
    if (!read_track(position, &entries_) || entries_.empty()) continue;
    cylinders_ = std::max(cylinders_, static_cast<uint32_t>(position / sides_) + 1);
    heads_ = std::max(heads_, static_cast<uint32_t>(position % sides_) + 1);
    sectors_per_track_ = std::max(sectors_per_track_, static_cast<uint32_t>(entries_.size()));
    // Named by the first sector of the first track, as a controller
    // reading the disk's first ID would find it.
    if (first_size == 0) first_size = size_of_code(entries_.front().size_code);
    for (const sector_entry& entry : entries_) tally.add(size_of_code(entry.size_code));
  }
  if (tally.empty()) return floppy_outcome::no_layout;
  if (tally.commonest() == dos_sector_bytes) return floppy_outcome::laid_out;
  *figure = first_size;
  return floppy_outcome::sector_size;
}

// Finds the places of a track's sectors, from its block.
void dsk_reader::resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) {
  // A head the file has no side for, or a cylinder past its tracks, is
  // missing.
  if (head >= sides_ || cylinder >= tracks_ || !read_track(uint64_t{cylinder} * sides_ + head, &entries_)) return;
  // Every sector of the track in one pass: the first entry whose ID
  // names it, as a controller finds the first.
  named_.assign(track.size(), nullptr);
  for (const sector_entry& entry : entries_)
    if (entry.id_cylinder == cylinder && entry.id_head == head && entry.number >= 1 && entry.number <= track.size() &&
        named_[entry.number - 1u] == nullptr)
      named_[entry.number - 1u] = &entry;
  for (size_t n = 0; n < track.size(); ++n) track[n] = place_of(named_[n]);
}
