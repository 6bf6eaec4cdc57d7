// QRST images (qrst.h): the header, the scan of the track records,
// and the expansion of packed tracks.
#include "dos/images/qrst.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/bytes.h"
#include "dos/images/sector_index.h"
#include "dos/images/short_runs.h"

namespace {

constexpr size_t header_bytes = 796;
constexpr size_t capacity_at = 12;

struct capacity {
  uint32_t cylinders, heads, sectors;
};
// By the header's capacity byte, from 1.
constexpr std::array<capacity, 7> capacities{{
    {40, 2, 9}, {80, 2, 15}, {80, 2, 9}, {80, 2, 18}, {40, 1, 8}, {40, 1, 9}, {40, 2, 8},
}};

}  // namespace

bool begins_as_qrst(std::span<const uint8_t> head) {
  constexpr std::string_view signature = "QRST";
  return head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin());
}

qrst_reader::qrst_reader(floppy_read_at read_at) : track_reader(std::move(read_at), header_bytes, false, true) {}

floppy_outcome qrst_reader::open_header() {
  std::array<uint8_t, header_bytes> header{};
  if (stream_.read_at(0, header) != header.size()) return floppy_outcome::no_layout;
  const uint8_t code = header[capacity_at];
  if (code == 0 || code > capacities.size()) return floppy_outcome::no_layout;
  const capacity& layout = capacities[code - 1u];
  capacity_cylinders_ = layout.cylinders;
  capacity_heads_ = layout.heads;
  capacity_sectors_ = layout.sectors;
  track_length_ = layout.sectors * dos_sector_bytes;
  return floppy_outcome::laid_out;
}

floppy_outcome qrst_reader::fallback_layout(uint32_t* cylinders, uint32_t* heads, uint32_t* sectors, uint32_t*) {
  *cylinders = capacity_cylinders_;
  *heads = capacity_heads_;
  *sectors = capacity_sectors_;
  return floppy_outcome::laid_out;
}

// Which records stand for their labels is known only when every record
// that might name the same track has been seen.
void qrst_reader::scan_finished() {
  std::vector<floppy_track_claim> claims;
  claims.reserve(records_.size());
  for (const track_record& record : records_) claims.push_back({record.cylinder, record.head, false});
  const std::vector<bool> standing = standing_track_records(claims);
  for (size_t n = 0; n < records_.size(); ++n) records_[n].stands = standing[n];
}

// One track record. false ends the scan: the file's end, an unknown kind,
// too many records; a record cut short is kept, for what it holds whole.
bool qrst_reader::scan_next() {
  if (records_.size() >= track_image_most_records) return false;
  std::array<uint8_t, 3> head{};
  if (!stream_.take(head)) return false;
  track_record record;
  record.cylinder = head[0];
  record.head = head[1];
  switch (head[2]) {
    case 0:
      record.kind = record_kind::stored;
      record.offset = stream_.offset();
      records_.push_back(record);
      return stream_.skip(track_length_);
    case 1:
      record.kind = record_kind::filled;
      if (!stream_.next(&record.fill)) return false;
      records_.push_back(record);
      return true;
    case 2: {
      std::array<uint8_t, 2> length{};
      if (!stream_.take(length)) return false;
      record.kind = record_kind::packed;
      record.length = uint32_t{length[0]} | uint32_t{length[1]} << 8;
      record.offset = stream_.offset();
      records_.push_back(record);
      return stream_.skip(record.length);
    }
    default:
      return false;
  }
}

std::optional<size_t> qrst_reader::record_of(uint64_t, uint32_t cylinder, uint32_t head) const {
  const auto found = std::find_if(records_.begin(), records_.end(), [&](const track_record& record) {
    return record.stands && record.cylinder == cylinder && record.head == head;
  });
  if (found == records_.end()) return std::nullopt;
  return static_cast<size_t>(found - records_.begin());
}

// As much of out as the file holds at offset.
size_t qrst_reader::fetch(uint64_t offset, std::span<uint8_t> out) const {
  return stream_.copy_held(offset, out) ? out.size() : stream_.read_at(offset, out);
}

void qrst_reader::expand(size_t index, track_bytes* bytes) {
  const track_record& record = records_[index];
  switch (record.kind) {
    case record_kind::filled:
      bytes->assign(track_length_, record.fill);
      return;
    case record_kind::stored:
      bytes->resize(track_length_);
      bytes->resize(fetch(record.offset, *bytes) / dos_sector_bytes * dos_sector_bytes);
      return;
    case record_kind::packed: {
      // From the scan's buffer where it still holds the record, as it does
      // when the disk is read in order.
      std::span<const uint8_t> packed = stream_.held(record.offset, record.length);
      if (packed.size() != record.length) {
        packed_.resize(record.length);
        packed = std::span(packed_).first(fetch(record.offset, packed_));
      }
      if (!qrst_expand(packed, packed.size() < record.length, track_length_, bytes)) bytes->clear();
      bytes->resize(bytes->size() / dos_sector_bytes * dos_sector_bytes);
      return;
    }
  }
}

bool qrst_expand(std::span<const uint8_t> packed, bool cut, size_t track_length, std::vector<uint8_t>* out) {
  // Written in place, a run at a time: the pairs are short, and a track
  // has hundreds of them.
  out->resize(track_length);
  uint8_t* const to = out->data();
  size_t made = 0, at = 0;
  const auto ending = [&](bool whole) {
    out->resize(made);
    return whole;
  };
  // A record that ends inside a pair is damaged, unless the file was cut
  // there: then what came before the cut stands.
  while (at < packed.size()) {
    const size_t literal = packed[at++];
    if (at == packed.size()) return ending(cut);
    const size_t held = std::min(literal, packed.size() - at);
    if (made + held > track_length) return ending(false);
    put_copied(to + made, track_length - made, packed.data() + at, packed.size() - at, held);
    made += held;
    at += held;
    if (held < literal) return ending(cut);
    if (at == packed.size()) break;
    const size_t repeat = packed[at++];
    if (at == packed.size()) return ending(cut);
    if (made + repeat > track_length) return ending(false);
    put_repeated(to + made, track_length - made, repeat, packed[at++]);
    made += repeat;
  }
  return ending(cut || made == track_length);
}
