// ApriDisk images (apridisk.h): the scan of the records, the disk's
// layout, and the reads of its sectors.
#include "dos/images/apridisk.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "dos/bytes.h"

namespace {

constexpr size_t header_bytes = 128;
constexpr size_t record_header_bytes = 16;
constexpr uint32_t deleted_type = 0xe31d0000;
constexpr uint32_t sector_type = 0xe31d0001;
constexpr uint32_t comment_type = 0xe31d0002;
constexpr uint32_t creator_type = 0xe31d0003;
constexpr uint16_t stored_data = 0x9e90;
constexpr uint16_t compressed_data = 0x3e5a;
constexpr uint32_t run_bytes = 3;

// A floppy has at most 6144 sectors: the bound keeps a damaged file from
// making the scan read more records, of any type, than a few readings of
// any disk.
constexpr size_t most_records = 4 * size_t{floppy_most_sectors};
// No floppy's sector (16 KiB at most) nor any comment needs more: a record
// that claims more (a deleted one of FFFFFFFFh bytes) makes no sense.
constexpr uint32_t most_record_bytes = 65536;

bool known_type(uint32_t type) {
  return type == deleted_type || type == sector_type || type == comment_type || type == creator_type;
}

}  // namespace

bool begins_as_apridisk(std::span<const uint8_t> head) {
  constexpr std::string_view signature = "ACT Apricot disk image\x1a\x04";
  if (head.size() < apridisk_signature_bytes) return false;
  if (!std::equal(signature.begin(), signature.end(), head.begin())) return false;
  // libdsk takes the whole header for the signature: zeros after the text.
  const auto rest = head.subspan(signature.size(), header_bytes - signature.size());
  return std::all_of(rest.begin(), rest.end(), [](uint8_t byte) { return byte == 0; }) &&
         known_type(le32(head, header_bytes));
}

apridisk_reader::apridisk_reader(floppy_read_at read_at) : stream_(std::move(read_at), header_bytes) {
  records_.reserve(2880);  // a 1.44 MB floppy's, without growing on the way
}

// ---- The scan ----

// One record: its header and its data. A sector record is kept; the
// others are passed over. false ends the scan: the file's end, a record
// that cannot be read, or the scan's bounds.
bool apridisk_reader::read_record() {
  if (records_read_ >= most_records || stream_.offset() > floppy_most_scan_bytes) return false;
  ++records_read_;
  std::array<uint8_t, record_header_bytes> header{};
  if (!stream_.take(header)) return false;
  const uint32_t type = le32(header, 0);
  const uint16_t storage = le16(header, 4), header_size = le16(header, 6);
  const uint32_t length = le32(header, 8);
  if (!known_type(type) || (storage != stored_data && storage != compressed_data)) return false;
  if (header_size < record_header_bytes || (storage == compressed_data && length < run_bytes)) return false;
  if (length > most_record_bytes) return false;
  if (!stream_.skip(header_size - record_header_bytes)) return false;
  if (type != sector_type) return stream_.skip(length);

  sector_record record;
  record.head = header[12];
  record.number = header[13];
  record.cylinder = le16(header, 14);
  record.length = length;
  record.offset = stream_.offset();
  if (storage == stored_data) {
    record.size = length;
    if (!stream_.skip(length)) return false;
  } else if (!read_runs(&record)) {
    return false;
  }
  records_.push_back(record);
  return true;
}

// A compressed sector's runs, for its size and whether one byte fills it
// (the usual case, made without reading the file again).
bool apridisk_reader::read_runs(sector_record* record) {
  bool one_byte = true;
  bool first = true;
  for (uint32_t left = record->length; left >= run_bytes; left -= run_bytes) {
    std::array<uint8_t, run_bytes> run{};
    if (!stream_.take(run)) return false;
    const uint16_t count = le16(run, 0);
    if (count == 0) continue;
    if (first) record->fill = run[2];
    one_byte = one_byte && run[2] == record->fill;
    first = false;
    record->size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{record->size} + count, UINT32_MAX));
  }
  record->kind = one_byte ? record_kind::fill : record_kind::runs;
  return stream_.skip(record->length % run_bytes);
}

// The records in runs of one track each, in the file's order. A writer
// puts a track's records together: one record between two parts of a
// track is one that damage relabelled, and records of a track that no
// floppy has are damaged; either names nothing, and the track's run goes
// on after it.
void apridisk_reader::group_runs() {
  const auto same_track = [](const track_run& run, const sector_record& record) {
    return run.cylinder == record.cylinder && run.head == record.head;
  };
  size_t open = 0;  // the run that the next record of its track joins
  for (sector_record& record : records_) {
    if (runs_.empty() || !same_track(runs_[open], record)) {
      const bool resumes = open > 0 && open + 1 == runs_.size() &&
                           (runs_[open].records == 1 || runs_[open].damaged) && !runs_[open - 1].damaged &&
                           same_track(runs_[open - 1], record);
      if (resumes) {
        runs_[open].damaged = true;
        --open;
      } else {
        // No floppy has a cylinder past 255 or a third head.
        runs_.push_back({record.cylinder, record.head, record.cylinder > 255 || record.head > 1, 0});
        open = runs_.size() - 1;
      }
    }
    record.run = static_cast<uint32_t>(open);
    ++runs_[open].records;
  }
  std::vector<floppy_track_claim> claims;
  claims.reserve(runs_.size());
  for (const track_run& run : runs_)
    claims.push_back({static_cast<uint8_t>(run.cylinder), run.head, run.damaged});
  standing_ = standing_track_records(claims);
}

// Makes a standing record the place of the disk's sector it names; a
// second that names it leaves the sector to neither.
void apridisk_reader::name_sector(size_t record) {
  const sector_record& named = records_[record];
  if (!stands(named) || named.cylinder >= cylinders_ || named.head >= heads_ || named.number == 0 ||
      named.number > sectors_per_track_)
    return;
  const uint64_t sector = (uint64_t{named.cylinder} * heads_ + named.head) * sectors_per_track_ + named.number - 1;
  int32_t& place = named_[static_cast<size_t>(sector)];
  place = place == unnamed ? static_cast<int32_t>(record) : two_named;
}

// The one standing record of cylinder 0, head 0, sector 1; nullptr when
// the file has none, or two.
const apridisk_reader::sector_record* apridisk_reader::find_boot_sector() const {
  const sector_record* found = nullptr;
  for (const sector_record& record : records_) {
    if (!stands(record) || record.cylinder != 0 || record.head != 0 || record.number != 1) continue;
    if (found != nullptr) return nullptr;
    found = &record;
  }
  return found;
}

// Where a record's sector lies, when it is one of 512 bytes: stored, one
// byte, or runs to expand.
sector_place apridisk_reader::place_of(const sector_record& record) const {
  if (record.size != dos_sector_bytes) return sector_place::unreadable_for(sector_fault::other_size);
  switch (record.kind) {
    case record_kind::stored:
      return sector_place::stored_at(record.offset);
    case record_kind::fill:
      return sector_place::filled_with(record.fill);
    case record_kind::runs:
      break;
  }
  return sector_place::encoded_at(record.offset, 0, 0, record.length);
}

// A sector's runs read again, into out's 512 bytes.
bool apridisk_reader::decode(sector_place& place, std::span<uint8_t> out) {
  // The counts were summed to 512 in the scan, so the runs fill out exactly.
  std::array<uint8_t, 256 * run_bytes> chunk{};
  size_t written = 0;
  for (uint64_t at = 0; at + run_bytes <= place.detail;) {
    const auto take = static_cast<size_t>(std::min<uint64_t>(chunk.size(), (place.detail - at) / run_bytes * run_bytes));
    const std::span<uint8_t> runs = std::span(chunk).first(take);
    if (!stream_.fetch(place.offset + at, runs)) return false;
    for (size_t n = 0; n < take; n += run_bytes) {
      const uint16_t count = le16(runs, n);
      if (count > dos_sector_bytes - written) return false;  // the file changed since the scan
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written), count, runs[n + 2]);
      written += count;
    }
    at += take;
  }
  return written == dos_sector_bytes;
}

// ---- The layout ----

// The boot sector, when the disk's one record of it is of 512 bytes.
sector_place apridisk_reader::boot_place() {
  const sector_record* boot = find_boot_sector();
  return boot == nullptr ? sector_place{} : place_of(*boot);
}

// The layout that the standing records give: the highest cylinder and
// head, the track of the most records, and the commonest sector size (the
// smaller of two as common), which must be 512 bytes.
floppy_outcome apridisk_reader::records_layout(uint32_t* figure) {
  std::unordered_map<uint32_t, uint32_t> per_track;  // records of each cylinder and head
  size_tally tally;
  for (const sector_record& record : records_) {
    if (!stands(record)) continue;
    cylinders_ = std::max<uint32_t>(cylinders_, record.cylinder + 1u);
    heads_ = std::max<uint32_t>(heads_, record.head + 1u);
    sectors_per_track_ = std::max(sectors_per_track_, ++per_track[uint32_t{record.cylinder} << 8 | record.head]);
    tally.add(record.size);
  }
  if (tally.empty()) return floppy_outcome::no_layout;
  if (tally.commonest() == dos_sector_bytes) return floppy_outcome::laid_out;
  // Named by the disk's first sector in the file, as a controller reading
  // the first track's first ID would find it.
  const auto first = std::find_if(records_.begin(), records_.end(), [this](const sector_record& record) {
    return stands(record) && record.cylinder == 0 && record.head == 0;
  });
  if (first == records_.end()) return floppy_outcome::no_layout;
  *figure = first->size;
  return floppy_outcome::sector_size;
}

// Every record, in runs of one track each: which record stands for a
// sector depends on every other that names its track.
bool apridisk_reader::scan() {
  while (read_record()) {
  }
  group_runs();
  return true;
}

// Each sector's record, from the whole file's.
void apridisk_reader::after_layout() {
  named_.assign(static_cast<size_t>(uint64_t{cylinders_} * heads_ * sectors_per_track_), unnamed);
  for (size_t record = 0; record < records_.size(); ++record) name_sector(record);
}

void apridisk_reader::resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) {
  const uint64_t first = (uint64_t{cylinder} * heads_ + head) * sectors_per_track_;
  for (size_t n = 0; n < track.size(); ++n) {
    const int32_t named = named_[static_cast<size_t>(first + n)];
    if (named == two_named)
      track[n] = sector_place::unreadable_for(sector_fault::ambiguous);
    else if (named != unnamed)
      track[n] = place_of(records_[static_cast<size_t>(named)]);
  }
}
