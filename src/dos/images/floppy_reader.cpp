// What the readers of floppy archive formats share (floppy_image.h).
#include "dos/images/floppy_reader.h"

#include "dos/dos.h"

#include <algorithm>
#include <optional>

namespace {

constexpr uint32_t sector_size = 512;
// The stream reads the file 64 KiB at a time, and keeps what it read last
// behind its place: a run of sectors that a reader gathered while its scan
// went on past them (a window and a track record, at most) is still in the
// buffer when it is read.
constexpr size_t stream_read_bytes = 65536;
constexpr size_t stream_behind_bytes = floppy_window_bytes + 16384;
constexpr size_t stream_buffer_bytes = 4 * stream_read_bytes;

uint16_t le16(std::span<const uint8_t> bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

}  // namespace

bool parameter_block_layout(std::span<const uint8_t> boot, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors) {
  if (boot.size() < sector_size) return false;
  const bool jumps = boot[0] == 0xe9 || boot[0] == 0xeb;
  const bool block_first = boot[0x0b] == 0 && boot[0x0c] == 2 && boot[0x15] >= 0xf8 && boot[0x1b] == 0;
  if (!jumps && !block_first) return false;
  *sectors = le16(boot, 24);
  *heads = le16(boot, 26);
  if (le16(boot, 11) != sector_size || *sectors == 0 || *heads == 0) return false;
  *cylinders = le16(boot, 19) / *heads / *sectors;
  return *cylinders != 0;
}

floppy_outcome layout_outcome(uint32_t cylinders, uint32_t heads, uint32_t sectors, uint32_t* figure) {
  const uint64_t count = uint64_t{cylinders} * heads * sectors;
  if (count == 0) return floppy_outcome::no_layout;
  if (count > floppy_most_sectors) {
    *figure = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
    return floppy_outcome::too_large;
  }
  return floppy_outcome::laid_out;
}

void size_tally::add(uint32_t size) {
  auto entry = std::find_if(tally_.begin(), tally_.end(), [size](const auto& e) { return e.first == size; });
  if (entry == tally_.end()) entry = tally_.insert(tally_.end(), {size, 0});
  ++entry->second;
}

uint32_t size_tally::commonest() const {
  uint32_t common_size = 0;
  size_t most = 0;
  for (const auto& [size, times] : tally_)
    if (times > most || (times == most && size < common_size)) {
      most = times;
      common_size = size;
    }
  return common_size;
}

std::vector<bool> standing_track_records(std::span<const floppy_track_claim> claims) {
  const auto key = [&](size_t n) { return uint32_t{claims[n].cylinder} << 8 | claims[n].head; };
  // Whether each whole record lies between its whole neighbours.
  std::vector<bool> in_order(claims.size(), false);
  std::optional<size_t> before;
  for (size_t n = 0; n < claims.size(); ++n) {
    if (claims[n].damaged) continue;
    std::optional<size_t> after;
    for (size_t next = n + 1; next < claims.size() && !after; ++next)
      if (!claims[next].damaged) after = next;
    in_order[n] = (!before || key(*before) < key(n)) && (!after || key(n) < key(*after));
    before = n;
  }
  // The whole records by the track they name.
  std::vector<size_t> by_track;
  for (size_t n = 0; n < claims.size(); ++n)
    if (!claims[n].damaged) by_track.push_back(n);
  std::stable_sort(by_track.begin(), by_track.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  std::vector<bool> standing(claims.size(), false);
  for (size_t first = 0; first < by_track.size();) {
    size_t end = first + 1;
    while (end < by_track.size() && key(by_track[end]) == key(by_track[first])) ++end;
    std::optional<size_t> chosen;
    size_t ordered = 0;
    for (size_t n = first; n < end; ++n)
      if (in_order[by_track[n]]) ++ordered, chosen = by_track[n];
    if (end - first == 1)
      standing[by_track[first]] = true;
    else if (ordered == 1)
      standing[*chosen] = true;
    first = end;
  }
  return standing;
}

int64_t standing_track_index::at(uint32_t cylinder, uint32_t head) const {
  const uint32_t wanted = key(cylinder, head);
  const auto found = std::lower_bound(by_track_.begin(), by_track_.end(), std::pair<uint32_t, uint32_t>{wanted, 0});
  return found != by_track_.end() && found->first == wanted ? int64_t{found->second} : -1;
}

floppy_stream::floppy_stream(floppy_read_at read_at, uint64_t offset, bool keeps_behind)
    : read_at_(std::move(read_at)),
      storage_(new uint8_t[keeps_behind ? stream_buffer_bytes : stream_read_bytes]),
      buffer_(storage_.get(), keeps_behind ? stream_buffer_bytes : stream_read_bytes),
      behind_(keeps_behind ? stream_behind_bytes : 0),
      buffer_offset_(offset),
      offset_(offset) {}

bool floppy_stream::next_after_refill(uint8_t* byte) {
  if (!refill()) return false;
  *byte = buffer_[at_++];
  ++offset_;
  return true;
}

bool floppy_stream::pass(size_t count, uint8_t* into) {
  while (count > 0) {
    if (at_ == held_ && !refill()) return false;
    const size_t step = std::min(count, held_ - at_);
    if (into != nullptr) into = std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), step, into);
    at_ += step;
    offset_ += step;
    count -= step;
  }
  return true;
}

void floppy_stream::seek(uint64_t offset) {
  if (offset >= buffer_offset_ && offset - buffer_offset_ <= held_) {
    at_ = static_cast<size_t>(offset - buffer_offset_);
  } else {
    buffer_offset_ = offset;
    at_ = held_ = 0;
  }
  offset_ = offset;
}

// At the end of what the buffer holds: the next piece of the file after
// it, the last of what it held moved to the front when there is no room.
bool floppy_stream::refill() {
  if (buffer_.size() - held_ < stream_read_bytes) {
    const size_t keep = std::min(held_, behind_);
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(held_ - keep),
              buffer_.begin() + static_cast<std::ptrdiff_t>(held_), buffer_.begin());
    buffer_offset_ += held_ - keep;
    held_ = at_ = keep;
  }
  const size_t got = read_at_(offset_, buffer_.subspan(held_, stream_read_bytes));
  held_ += got;
  return got > 0;
}

std::span<const uint8_t> floppy_stream::held(uint64_t offset, size_t size) const {
  if (offset < buffer_offset_ || offset - buffer_offset_ > held_ || held_ - (offset - buffer_offset_) < size) return {};
  return buffer_.subspan(static_cast<size_t>(offset - buffer_offset_), size);
}

bool floppy_stream::copy_held(uint64_t offset, std::span<uint8_t> out) const {
  const std::span<const uint8_t> bytes = held(offset, out.size());
  if (bytes.size() != out.size()) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

// Stored sectors at offsets (in order, within the window) into out: one
// read of the file for all of them.
bool floppy_sector_reader::read_span(const calls& reader, std::span<const uint64_t> offsets, std::span<uint8_t> out) {
  const uint64_t begin = offsets.front();
  if (offsets.size() == 1) return reader.fetch(begin, out.first(floppy_sector_bytes));
  window_.resize(static_cast<size_t>(offsets.back() + floppy_sector_bytes - begin));
  if (!reader.fetch(begin, window_)) return false;
  for (size_t n = 0; n < offsets.size(); ++n)
    std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offsets[n] - begin), floppy_sector_bytes,
                out.begin() + static_cast<std::ptrdiff_t>(n * floppy_sector_bytes));
  return true;
}

uint16_t floppy_sector_reader::read(const calls& reader, uint64_t first, uint32_t count, std::span<uint8_t> out,
                                    uint32_t* good) {
  *good = 0;
  const uint64_t end = first + count;
  for (uint64_t sector = first; sector < end;) {
    const std::span<uint8_t> into = out.subspan(static_cast<size_t>((sector - first) * floppy_sector_bytes));
    if (sector >= reader.sector_count) return dos_data_error;
    const floppy_place here = reader.place_at(sector);
    if (here.what == floppy_place::kind::unreadable) return dos_data_error;
    if (here.what == floppy_place::kind::other) {
      if (!reader.make_other(sector, into.first(floppy_sector_bytes))) return dos_data_error;
      ++sector;
      ++*good;
      continue;
    }
    // The stored sectors that follow in the file, close enough for one read.
    offsets_.assign(1, here.offset);
    for (uint64_t next = sector + 1; next < end && next < reader.sector_count; ++next) {
      const floppy_place after = reader.place_at(next);
      if (after.what != floppy_place::kind::stored || after.offset <= offsets_.back() ||
          after.offset + floppy_sector_bytes - here.offset > floppy_window_bytes)
        break;
      offsets_.push_back(after.offset);
    }
    if (!read_span(reader, offsets_, into)) {
      // The file is shorter than it was when its layout was found: find
      // the first sector that it no longer holds.
      for (const uint64_t offset : offsets_) {
        if (!read_span(reader, std::span(&offset, 1), out.subspan(static_cast<size_t>((sector - first) * floppy_sector_bytes))))
          return dos_data_error;
        ++sector;
        ++*good;
      }
      continue;
    }
    *good += static_cast<uint32_t>(offsets_.size());
    sector += offsets_.size();
  }
  return dos_ok;
}
