// SAP images (sap.h): the header, the scan of the tracks, the CRC
// and the XOR of a sector's data, the disk's layout, and the reads of its
// sectors.
#include "dos/images/sap.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/bytes.h"
#include "dos/images/crc_lanes.h"

namespace {

constexpr std::string_view signature =
    "SYSTEME D'ARCHIVAGE PUKALL S.A.P. (c) Alexandre PUKALL Avril 1998";
constexpr uint8_t type_bits = 0x83, two_sides = 0x80, forty_tracks = 0x02;
constexpr size_t sectors_per_record_track = 16;
constexpr size_t record_head_bytes = 4, crc_bytes = 2;
constexpr uint8_t data_mask = 0xb3;

static_assert(signature.size() + 1 == sap_header_bytes);

// The size that a record's size byte gives, by its low two bits.
uint32_t size_of_byte(uint8_t byte) {
  constexpr std::array<uint32_t, 4> sizes{256, 128, 1024, 512};
  return sizes[byte & 3];
}

// CRC-16, the reflected polynomial 8408h: the same as the format's own
// two steps of four bits a byte. tables[0] is a byte at a time; tables[k]
// a byte followed by k zero bytes, for eight bytes at a time (the CRC of
// every sector that a restore reads is most of the reader's work).
using crc_tables = std::array<std::array<uint16_t, 256>, 8>;
constexpr crc_tables tables = [] {
  crc_tables made{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    made[0][n] = static_cast<uint16_t>(crc);
  }
  for (size_t k = 1; k < made.size(); ++k)
    for (uint32_t n = 0; n < 256; ++n)
      made[k][n] = static_cast<uint16_t>((made[k - 1][n] >> 8) ^ made[0][made[k - 1][n] & 0xff]);
  return made;
}();

// Eight bytes from at into the CRC.
[[gnu::always_inline]] inline uint16_t crc_of_eight(uint16_t crc, const uint8_t* at) {
  const uint32_t x = crc ^ (at[0] | at[1] << 8);
  return static_cast<uint16_t>(tables[7][x & 0xff] ^ tables[6][x >> 8] ^ tables[5][at[2]] ^ tables[4][at[3]] ^
                               tables[3][at[4]] ^ tables[2][at[5]] ^ tables[1][at[6]] ^ tables[0][at[7]]);
}

// A byte at a time, for a record's four-byte head.
uint16_t crc_of(uint16_t crc, std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ tables[0][(crc ^ byte) & 0xff]);
  return crc;
}

// The CRC is linear (crc_lanes.h): over a sector's data, the CRC from the
// record's head runs over the first half while a second chain runs over
// the other half from 0, and the processor overlaps the two; the first is
// then carried over the second half's steps.
constexpr size_t half_sector = dos_sector_bytes / 2;
constexpr crc_carry_tables<uint16_t> half_sector_carry = make_crc_carry_tables(tables[0], 0xff, half_sector);

// Where the processor folds (crc_lanes.h), a sector's 512 bytes fold to 16.
constexpr crc_fold_constants fold_constants = make_crc_fold_constants(tables[0]);

}  // namespace

uint16_t sap_record_crc(std::span<const uint8_t> head, std::span<const uint8_t> data) {
  if (crc_folding_supported()) {
    const std::array<uint8_t, 16> folded = crc_fold(fold_constants, crc_of(0xffff, head), data.first(dos_sector_bytes));
    return crc_of_eight(crc_of_eight(0, folded.data()), folded.data() + 8);
  }
  return sap_record_crc_by_tables(head, data);
}

uint16_t sap_record_crc_by_tables(std::span<const uint8_t> head, std::span<const uint8_t> data) {
  uint16_t first = crc_of(0xffff, head), second = 0;
  for (size_t n = 0; n < half_sector; n += 8) {
    first = crc_of_eight(first, data.data() + n);
    second = crc_of_eight(second, data.data() + half_sector + n);
  }
  return static_cast<uint16_t>(crc_carried(half_sector_carry, first) ^ second);
}

bool begins_as_sap(std::span<const uint8_t> head) {
  return head.size() >= sap_header_bytes && (head[0] & ~type_bits) == 0 &&
         std::equal(signature.begin(), signature.end(), head.begin() + 1);
}

sap_reader::sap_reader(floppy_read_at read_at) : stream_(std::move(read_at), sap_header_bytes) {}

// ---- The scan ----

// Reads the next track's 16 records; false when the file holds none of
// them. A record that the file does not hold whole ends the scan.
bool sap_reader::scan_next_track() {
  if (scan_ended_ || records_.size() >= size_t{sides_} * tracks_per_side_ * sectors_per_record_track) return false;
  const size_t before = records_.size();
  for (size_t n = 0; n < sectors_per_record_track; ++n) {
    std::array<uint8_t, record_head_bytes> head{};
    sector_record record;
    record.offset = stream_.offset();
    if (!stream_.take(head)) {
      scan_ended_ = true;
      break;
    }
    record.size = size_of_byte(head[0]);
    record.id_cylinder = head[2];
    record.number = head[3];
    if (!stream_.skip(record.size + crc_bytes)) {
      scan_ended_ = true;
      break;
    }
    records_.push_back(record);
  }
  return records_.size() > before;
}

// The records of the track at that place in the file, scanning on as far
// as it takes; fewer than 16 when the scan ended inside it.
std::span<const sap_reader::sector_record> sap_reader::track_records(size_t position) {
  const size_t first = position * sectors_per_record_track;
  while (records_.size() < first + sectors_per_record_track && scan_next_track()) {
  }
  if (records_.size() <= first) return {};
  return std::span(records_).subspan(first, std::min(sectors_per_record_track, records_.size() - first));
}

// The first record on the track at (cylinder, head) whose ID names that
// cylinder and number; the side is the track's own.
const sap_reader::sector_record* sap_reader::find_sector(uint32_t cylinder, uint32_t head, uint32_t number) {
  if (head >= sides_ || cylinder >= tracks_per_side_) return nullptr;
  for (const sector_record& record : track_records(size_t{head} * tracks_per_side_ + cylinder))
    if (record.id_cylinder == cylinder && record.number == number) return &record;
  return nullptr;
}

// A 512-byte sector's data as it was, into out, through a window of the
// file that holds its whole track: false when the file no longer holds its
// record, or when check is set and its CRC does not hold. The reads go in
// DOS's order, which takes the two sides in turn, while the file holds
// side 1 after the whole of side 0: each side has a window of its own,
// which takes the tracks after the sector's too, as many whole ones as the
// scan has found and floppy_window_bytes holds.
bool sap_reader::sector_bytes(const sector_record& record, std::span<uint8_t> out, bool check) {
  const uint64_t length = record_head_bytes + dos_sector_bytes + crc_bytes;
  const size_t index = static_cast<size_t>(&record - records_.data());
  const size_t track = index / sectors_per_record_track;
  file_window& window = windows_[track < tracks_per_side_ ? 0 : 1];
  if (record.offset < window.offset || record.offset + length > window.offset + window.bytes.size()) {
    const size_t side_end = (track < tracks_per_side_ ? tracks_per_side_ : 2 * tracks_per_side_) * sectors_per_record_track;
    const auto end_of = [this](size_t end) {
      const sector_record& last = records_[end - 1];
      return last.offset + record_head_bytes + last.size + crc_bytes;
    };
    const size_t first = track * sectors_per_record_track;
    size_t end = std::min(first + sectors_per_record_track, records_.size());
    while (end + sectors_per_record_track <= std::min(records_.size(), side_end) &&
           end_of(end + sectors_per_record_track) - records_[first].offset <= floppy_window_bytes)
      end += sectors_per_record_track;
    window.offset = records_[first].offset;
    window.bytes.resize(static_cast<size_t>(end_of(end) - window.offset));
    if (!stream_.copy_held(window.offset, window.bytes)) window.bytes.resize(stream_.read_at(window.offset, window.bytes));
    if (record.offset + length > window.offset + window.bytes.size()) return false;
  }
  const std::span<const uint8_t> bytes =
      std::span(window.bytes).subspan(static_cast<size_t>(record.offset - window.offset), static_cast<size_t>(length));
  for (size_t n = 0; n < dos_sector_bytes; ++n) out[n] = bytes[record_head_bytes + n] ^ data_mask;
  if (!check) return true;
  const uint16_t crc = sap_record_crc(bytes.first(record_head_bytes), out.first(dos_sector_bytes));
  const size_t at = record_head_bytes + dos_sector_bytes;
  return crc == (bytes[at] << 8 | bytes[at + 1]);
}

sector_place sap_reader::place_of(const sector_record& record, uint8_t check) const {
  return sector_place::encoded_at(record.offset, 0, check, static_cast<uint32_t>(&record - records_.data()));
}

// ---- The layout ----

// The header: the disk's sides and tracks. false when the file does not
// hold it.
bool sap_reader::scan() {
  std::array<uint8_t, sap_header_bytes> header{};
  if (stream_.read_at(0, header) != header.size()) return false;
  sides_ = (header[0] & two_sides) != 0 ? 2 : 1;
  tracks_per_side_ = (header[0] & forty_tracks) != 0 ? 40 : 80;
  // The scan holds no more than the header's tracks, without growing on
  // the way.
  records_.reserve(size_t{sides_} * tracks_per_side_ * sectors_per_record_track);
  return true;
}

// The boot sector, when the first track is one of 512-byte sectors: its
// CRC is checked as it is read.
sector_place sap_reader::boot_place() {
  const std::span<const sector_record> first = track_records(0);
  // A first track of other sectors is no DOS disk, whatever it holds.
  if (first.empty() || first.front().size != dos_sector_bytes) return {};
  const sector_record* boot = find_sector(0, 0, 1);
  if (boot == nullptr) return {};
  if (boot->size != dos_sector_bytes) return sector_place::unreadable_for(sector_fault::other_size);
  return place_of(*boot, unchecked);
}

// The layout that the whole file's tracks give: the highest cylinder and
// side holding a sector, the longest track, and the commonest sector size
// (the smaller of two as common), which must be 512 bytes.
floppy_outcome sap_reader::records_layout(uint32_t* figure) {
  while (scan_next_track()) {
  }
  if (records_.empty()) return floppy_outcome::no_layout;
  size_tally tally;
  for (size_t position = 0; position * sectors_per_record_track < records_.size(); ++position) {
    const size_t count = track_records(position).size();
    cylinders_ = std::max(cylinders_, static_cast<uint32_t>(position % tracks_per_side_) + 1);
    heads_ = std::max(heads_, static_cast<uint32_t>(position / tracks_per_side_) + 1);
    sectors_per_track_ = std::max(sectors_per_track_, static_cast<uint32_t>(count));
  }
  for (const sector_record& record : records_) tally.add(record.size);
  if (tally.commonest() == dos_sector_bytes) return floppy_outcome::laid_out;
  // Named by the first sector of the first track, as a controller reading
  // the disk's first ID would find it.
  *figure = records_.front().size;
  return floppy_outcome::sector_size;
}

// Finds the places of a track's sectors, scanning on to its records. Of
// records that claim one ID, the one whose CRC holds is the sector (a
// record relabelled by damage fails its CRC, which covers the ID); where
// none or several hold, they cannot be told apart.
void sap_reader::resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) {
  if (head >= sides_ || cylinder >= tracks_per_side_) return;
  const std::span<const sector_record> records = track_records(size_t{head} * tracks_per_side_ + cylinder);
  std::array<uint8_t, dos_sector_bytes> bytes{};
  for (uint32_t number = 1; number <= track.size(); ++number) {
    size_t claims = 0, holding = 0;
    const sector_record* chosen = nullptr;
    for (const sector_record& record : records)
      if (record.id_cylinder == cylinder && record.number == number && ++claims == 1) chosen = &record;
    if (claims > 1) {
      chosen = nullptr;
      for (const sector_record& record : records) {
        if (record.id_cylinder != cylinder || record.number != number || record.size != dos_sector_bytes ||
            !sector_bytes(record, bytes, true))
          continue;
        chosen = &record;
        ++holding;
      }
      if (holding != 1) {
        track[number - 1] = sector_place::unreadable_for(sector_fault::ambiguous);
        continue;
      }
    }
    if (chosen == nullptr) continue;
    track[number - 1] = chosen->size != dos_sector_bytes ? sector_place::unreadable_for(sector_fault::other_size)
                                                    : place_of(*chosen, claims > 1 ? checked : unchecked);
  }
}

// ---- Reading sectors ----

// A sector's bytes, its CRC checked the first time it is read; a sector
// whose CRC does not hold is unreadable from then on.
bool sap_reader::decode(sector_place& place, std::span<uint8_t> out) {
  const bool check = place.check == unchecked;
  if (!sector_bytes(records_[place.detail], out, check)) {
    if (check) place = sector_place::unreadable_for(sector_fault::failed_check);
    return false;
  }
  place.check = checked;
  return true;
}
