// CFI images (cfi.h): the scan of the track records, the expansion
// of their blocks, and the layout without a boot sector.
#include "dos/images/cfi.h"

#include <algorithm>
#include <array>
#include <optional>

#include "dos/bytes.h"

namespace {

constexpr uint16_t repeat_flag = 0x8000;
constexpr size_t shortest_record = 3;  // one repeat block
// libdsk's assumption for a disk without a boot sector.
constexpr uint32_t assumed_heads = 2;


}  // namespace

cfi_reader::cfi_reader(floppy_read_at read_at) : track_reader(std::move(read_at), 0, true, false) {}

// One record, its blocks expanded for the bytes they make. false ends the
// scan: the file's end (a lone byte there included), too many records; a
// record cut short is kept.
bool cfi_reader::scan_next() {
  if (records_.size() >= track_image_most_records) return false;
  if (stream_.ahead().empty()) {
    ends_at_the_end_ = true;
    return false;
  }
  std::array<uint8_t, 2> length{};
  if (!stream_.take(length)) return false;
  track_record record{stream_.offset(), le16(length, 0)};
  std::span<const uint8_t> blocks = stream_.held(record.offset, record.length);
  if (blocks.size() != record.length) {
    packed_.resize(record.length);
    blocks = std::span(packed_).first(stream_.read_at(record.offset, packed_));
  }
  record.cut = blocks.size() < record.length;
  record.made = static_cast<uint32_t>(cfi_expanded_size(blocks, record.cut));
  records_.push_back(record);
  return stream_.skip(record.length);
}

// Whether the records' lengths account for the whole file, a record for
// each of the layout's tracks: then no length was damaged, and every
// record stands in its own place.
bool cfi_reader::records_fill_the_file() const {
  return scan_ended() && ends_at_the_end_ && records_.size() == layout_tracks();
}

// Whether the record stands in its track's place: every record before it
// made exactly a track, or the records fill the file.
bool cfi_reader::in_step(size_t record) const {
  const size_t track_length = layout_track_bytes();
  const auto before = records_.begin() + static_cast<std::ptrdiff_t>(record);
  return std::all_of(records_.begin(), before, [&](const track_record& each) { return each.made == track_length; }) ||
         records_fill_the_file();
}

std::optional<size_t> cfi_reader::record_of(uint64_t logical_track, uint32_t, uint32_t) const {
  if (logical_track >= records_.size() || !in_step(static_cast<size_t>(logical_track))) return std::nullopt;
  return static_cast<size_t>(logical_track);
}

// The record's track, when its blocks make exactly the layout's (before
// the layout is known, whatever they make), or all of it before a cut.
void cfi_reader::expand(size_t index, track_bytes* bytes) {
  const track_record& record = records_[index];
  bytes->clear();
  const size_t track_length = layout_track_bytes();
  if (track_length != 0 && record.made != track_length && !(record.cut && record.made < track_length)) return;
  packed_.resize(record.length);
  const size_t got = stream_.copy_held(record.offset, packed_) ? packed_.size() : stream_.read_at(record.offset, packed_);
  if (!cfi_expand(std::span(packed_).first(got), got < packed_.size(), bytes,
                  track_length != 0 ? track_length : cfi_most_track_bytes))
    bytes->clear();
  bytes->resize(bytes->size() / dos_sector_bytes * dos_sector_bytes);
}

// Without a boot sector, as libdsk assumes: the first track's sectors,
// two heads, and the records' cylinders.
floppy_outcome cfi_reader::fallback_layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors, uint32_t*) {
  scan_all();
  if (records_.empty() || records_[0].made < dos_sector_bytes) return floppy_outcome::no_layout;
  *sectors = records_[0].made / dos_sector_bytes;
  *heads = assumed_heads;
  *cylinders = static_cast<uint32_t>((records_.size() + assumed_heads - 1) / assumed_heads);
  return floppy_outcome::laid_out;
}

namespace {

// Walks a track's blocks, giving put each repeat (a count and its byte)
// and each literal (its bytes) in turn: the bytes they make, or nothing
// when they are damaged or make more than most_bytes. A record that ends
// inside a block is damaged, unless the file was cut there: then what came
// before the cut stands.
template <typename put_runs>
std::optional<size_t> walk_blocks(std::span<const uint8_t> blocks, bool cut, size_t most_bytes, put_runs&& put) {
  if (!cut && blocks.size() < shortest_record) return std::nullopt;
  size_t at = 0, made = 0;
  while (at < blocks.size()) {
    if (blocks.size() - at < 2) return cut ? std::optional(made) : std::nullopt;
    const uint16_t count = le16(blocks, at);
    at += 2;
    if ((count & repeat_flag) != 0) {
      if (at == blocks.size()) return cut ? std::optional(made) : std::nullopt;
      const size_t repeat = count & ~repeat_flag;
      if (made + repeat > most_bytes) return std::nullopt;
      put.repeat(repeat, blocks[at++]);
      made += repeat;
      continue;
    }
    if (count == 0) return std::nullopt;
    const size_t held = std::min<size_t>(count, blocks.size() - at);
    if ((held < count && !cut) || made + held > most_bytes) return std::nullopt;
    put.literal(blocks.subspan(at, held));
    made += held;
    at += held;
  }
  return made;
}

struct into_bytes {
  std::vector<uint8_t>* out;
  void repeat(size_t count, uint8_t byte) const { out->insert(out->end(), count, byte); }
  void literal(std::span<const uint8_t> bytes) const { out->insert(out->end(), bytes.begin(), bytes.end()); }
};

struct nowhere {
  void repeat(size_t, uint8_t) const {}
  void literal(std::span<const uint8_t>) const {}
};

}  // namespace

bool cfi_expand(std::span<const uint8_t> blocks, bool cut, std::vector<uint8_t>* out, size_t most_bytes) {
  out->clear();
  return walk_blocks(blocks, cut, most_bytes, into_bytes{out}).has_value();
}

size_t cfi_expanded_size(std::span<const uint8_t> blocks, bool cut, size_t most_bytes) {
  return walk_blocks(blocks, cut, most_bytes, nowhere{}).value_or(0);
}
