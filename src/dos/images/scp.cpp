// SCP flux images (scp.h).
#include "dos/images/scp.h"

#include <algorithm>
#include <array>

#include "dos/bytes.h"

namespace {

enum : size_t {
  revolutions_at = 5,
  first_track_at = 6,
  last_track_at = 7,
  cell_width_at = 9,
  heads_at = 10,
  resolution_at = 11,
  checksum_at = 12,
};
constexpr size_t most_tracks = 168;
constexpr size_t track_header_bytes = 4, revolution_entry_bytes = 12;
// Five revolutions is what tools take; a file may hold more, but no more
// than a byte can count.
constexpr uint32_t most_revolutions = 255;
constexpr uint32_t base_tick_ns = 25;
// The flux is read in windows of 256 KB: a 1.44 MB track's revolution
// (some 150 KB) in one read.
constexpr size_t window_bytes = size_t{256} << 10;

}  // namespace

bool begins_as_scp(std::span<const uint8_t> head) {
  return head.size() >= scp_header_bytes && head[0] == 'S' && head[1] == 'C' && head[2] == 'P' &&
         head[revolutions_at] != 0 && head[first_track_at] <= head[last_track_at] && head[heads_at] <= 2;
}

bool scp_reader::scan() {
  std::array<uint8_t, scp_header_bytes> header{};
  if (read_at_(0, header) != header.size() || !begins_as_scp(header)) return false;
  // Only 16-bit flux counts are read: every tool writes them.
  if (header[cell_width_at] != 0 && header[cell_width_at] != 16) return false;
  revolutions_ = std::min<uint32_t>(header[revolutions_at], most_revolutions);
  tick_ns_ = base_tick_ns * (uint32_t{header[resolution_at]} + 1);
  checksum_ = le32(header, checksum_at);
  std::array<uint8_t, most_tracks * 4> table{};
  const size_t got = read_at_(scp_header_bytes, table);
  track_offsets_.assign(most_tracks, 0);
  for (size_t track = 0; track < got / 4; ++track) track_offsets_[track] = le32(table, track * 4);
  // The table ends where the first track's header begins.
  for (size_t track = 0; track < most_tracks; ++track) {
    const uint32_t offset = track_offsets_[track];
    if (offset != 0 && offset < scp_header_bytes + (track + 1) * 4) track_offsets_[track] = 0;
  }
  const uint32_t last = std::min<uint32_t>(header[last_track_at], most_tracks - 1);
  heads_ = header[heads_at] == 0 ? 2 : 1;
  if (header[heads_at] == 2) heads_ = 2;  // side 1 alone: side 0 holds nothing
  cylinders_ = last / 2 + 1;
  return true;
}

bool scp_reader::whole_file_holds() {
  if (checksum_ == 0 || checked_) return true;
  // The sum of every byte past the header: read a window at a time, and
  // no further than the file's tracks could hold as this reader reads
  // them (a 2.88 MB floppy's five revolutions come to some 300 MB).
  const uint64_t most_revolution_bytes = revolution_entry_bytes + uint64_t{flux_most_intervals} * 2 * 2;
  const uint64_t most_bytes =
      scp_header_bytes + most_tracks * (track_header_bytes + uint64_t{revolutions_} * most_revolution_bytes);
  std::vector<uint8_t> window(window_bytes);
  uint32_t sum = 0;
  for (uint64_t offset = scp_header_bytes; offset < most_bytes;) {
    const size_t got = read_at_(offset, window);
    for (size_t n = 0; n < got; ++n) sum += window[n];
    offset += got;
    if (got < window.size()) break;
  }
  checked_ = sum == checksum_;
  // A sector's own CRCs still hold or fail as they did, so a rescuer who
  // asks for it gets what reads, told that the file as a whole is in doubt.
  if (!checked_ && doubt_allowed_) doubtful_ = true;
  return checked_ || doubtful_;
}

std::string_view scp_reader::doubt() const {
  return doubtful_ ? checksum_doubt : std::string_view();
}

bool scp_reader::track_header(uint32_t track, std::vector<uint8_t>* entries) {
  if (track >= track_offsets_.size() || track_offsets_[track] == 0) return false;
  const uint64_t offset = track_offsets_[track];
  std::array<uint8_t, track_header_bytes> header{};
  if (read_at_(offset, header) != header.size() || header[0] != 'T' || header[1] != 'R' || header[2] != 'K' ||
      header[3] != track)
    return false;
  entries->resize(size_t{revolutions_} * revolution_entry_bytes);
  return read_at_(offset + track_header_bytes, *entries) == entries->size();
}

uint32_t scp_reader::revolutions(uint32_t cylinder, uint32_t head) {
  std::vector<uint8_t> entries;
  return head < 2 && track_header(cylinder * 2 + head, &entries) ? revolutions_ : 0;
}

bool scp_reader::load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) {
  into.holds_cells = false;
  std::vector<uint8_t> entries;
  const uint32_t track = cylinder * 2 + head;
  if (n >= revolutions_ || !track_header(track, &entries)) {
    into.intervals_ns.clear();
    return false;
  }
  const uint32_t count = le32(entries, n * revolution_entry_bytes + 4);
  const uint64_t at = uint64_t{track_offsets_[track]} + le32(entries, n * revolution_entry_bytes + 8);
  const uint64_t bytes = std::min<uint64_t>(uint64_t{count} * 2, flux_most_intervals * 2 * 2);
  // Each interval takes at least one count: the intervals are written in
  // place, and the vector cut to those made (its room is kept from one
  // revolution to the next, so this costs nothing once it has grown).
  const size_t most = std::min<size_t>(count, flux_most_intervals);
  into.intervals_ns.resize(most);
  uint32_t* const out = into.intervals_ns.data();
  size_t made = 0;
  raw_.resize(window_bytes);
  uint64_t carry = 0;
  for (uint64_t done = 0; done < bytes && made < most;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(window_bytes, bytes - done));
    const size_t got = read_at_(at + done, std::span(raw_).first(want));
    // The counts through locals: a store of an interval could otherwise
    // be taken to change the reader's own fields.
    const uint8_t* counts = raw_.data();
    const uint8_t* const counts_end = counts + (got & ~size_t{1});
    const uint64_t tick = tick_ns_;
    for (; counts != counts_end; counts += 2) {
      const uint32_t value = uint32_t{counts[0]} << 8 | counts[1];
      if (value == 0) {
        carry += 65536;
        continue;
      }
      out[made++] = static_cast<uint32_t>(std::min<uint64_t>((carry + value) * tick, UINT32_MAX));
      carry = 0;
      if (made == most) break;
    }
    if (got < want) {  // cut short: what came
      into.intervals_ns.resize(made);
      return made != 0;
    }
    done += got;
  }
  into.intervals_ns.resize(made);
  return true;
}
