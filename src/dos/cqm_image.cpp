// CopyQM images (cqm_image.h): the CRC, the expansion of the stream, the
// volume's layout, and the reads of its sectors.
#include "dos/cqm_image.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t sector_size = 512;
constexpr uint8_t signature_byte = 0x14;
constexpr uint8_t filler_byte = 0xf6;  // what libdsk gives for a block of no bytes

// The header's fields.
constexpr size_t sector_size_at = 0x03;
constexpr size_t sectors_per_track_at = 0x10;
constexpr size_t heads_at = 0x12;
constexpr size_t cylinders_at = 0x5b;
constexpr size_t crc_at = 0x5c;
constexpr size_t comment_length_at = 0x6f;
constexpr size_t sector_base_at = 0x71;

// The most a read asks of the file at once.
constexpr uint64_t window_bytes = 65536;

uint16_t le16(std::span<const uint8_t> bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// CopyQM's step, crc = table[(byte ^ crc) & 3Fh] ^ (crc >> 8), is linear
// over GF(2) in the CRC and the byte together, and a byte of the CRC meets
// the data byte of its place only through that XOR: eight bytes at a time
// fold as the standard CRC-32's slicing does, over tables built from the
// masked step.
using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc_tables make_crc_tables() {
  std::array<uint32_t, 256> standard{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    standard[n] = crc;
  }
  crc_tables tables{};
  for (uint32_t n = 0; n < 256; ++n) tables[0][n] = standard[n & 0x3f];
  for (size_t k = 1; k < tables.size(); ++k)
    for (uint32_t n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xff];
  return tables;
}

constexpr crc_tables crc_table = make_crc_tables();

// The file's bytes as a window read whole, with floppy_stream's calls.
class window_source {
 public:
  window_source(std::span<const uint8_t> bytes, uint64_t offset) : bytes_(bytes), offset_(offset) {}
  uint64_t offset() const { return offset_ + at_; }
  bool next(uint8_t* byte) {
    if (at_ == bytes_.size()) return false;
    *byte = bytes_[at_++];
    return true;
  }
  bool take(std::span<uint8_t> out) {
    if (bytes_.size() - at_ < out.size()) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
    at_ += out.size();
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t offset_;
  size_t at_ = 0;
};

enum class expanded : uint8_t { whole, with_filler, ended };

// Expands the stream into out from the state given, which it moves on:
// ended when the source ends first.
template <typename source>
expanded expand(source& in, cqm_volume::run_state* state, std::span<uint8_t> out) {
  bool filler = false;
  size_t at = 0;
  while (at < out.size()) {
    if (state->remaining == 0) {
      std::array<uint8_t, 2> length{};
      if (!in.take(length)) return expanded::ended;
      const auto blocks = static_cast<int16_t>(le16(length, 0));
      if (blocks == 0) {
        // A byte that no disk held: libdsk's expansion keeps its place.
        out[at++] = filler_byte;
        filler = true;
        continue;
      }
      state->remaining = blocks;
      if (blocks < 0 && !in.next(&state->repeated)) return expanded::ended;
    }
    if (state->remaining > 0) {
      const size_t step = std::min(static_cast<size_t>(state->remaining), out.size() - at);
      if (!in.take(out.subspan(at, step))) return expanded::ended;
      at += step;
      state->remaining -= static_cast<int32_t>(step);
    } else {
      const size_t step = std::min(static_cast<size_t>(-state->remaining), out.size() - at);
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), step, state->repeated);
      at += step;
      state->remaining += static_cast<int32_t>(step);
    }
  }
  state->offset = in.offset();
  return filler ? expanded::with_filler : expanded::whole;
}

}  // namespace

uint32_t cqm_crc(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 8; left -= 8, at += 8) {
    const uint32_t one = le32(at) ^ crc, two = le32(at + 4);
    crc = crc_table[7][one & 0xff] ^ crc_table[6][(one >> 8) & 0xff] ^ crc_table[5][(one >> 16) & 0xff] ^
          crc_table[4][one >> 24] ^ crc_table[3][two & 0xff] ^ crc_table[2][(two >> 8) & 0xff] ^
          crc_table[1][(two >> 16) & 0xff] ^ crc_table[0][two >> 24];
  }
  for (; left > 0; --left, ++at) crc = crc_table[0][(*at ^ crc) & 0xff] ^ (crc >> 8);
  return crc;
}

bool begins_as_cqm(std::span<const uint8_t> head) {
  if (head.size() < cqm_header_bytes || head[0] != 'C' || head[1] != 'Q' || head[2] != signature_byte) return false;
  uint8_t sum = 0;
  for (size_t n = 0; n < cqm_header_bytes; ++n) sum = static_cast<uint8_t>(sum + head[n]);
  return sum == 0;
}

cqm_volume::cqm_volume(floppy_read_at read_at) : file_(std::move(read_at)) {}

// ---- The stream ----

// Expands the stream from the file offset given, up to expected sectors,
// keeping each one's start and kind: whether it held them all, with the
// header's CRC when it has one.
bool cqm_volume::expand_stream(uint64_t from, uint32_t expected) {
  floppy_stream stream(file_, from);
  run_state state{from, 0, 0};
  uint32_t crc = 0;
  std::array<uint8_t, sector_size> bytes{};
  sectors_.reserve(expected);
  for (uint32_t n = 0; n < expected; ++n) {
    stream_sector sector{state};
    const expanded result = expand(stream, &state, bytes);
    if (result == expanded::ended) break;
    crc = cqm_crc(crc, bytes);
    const bool uniform = std::all_of(bytes.begin(), bytes.end(), [&](uint8_t byte) { return byte == bytes[0]; });
    sector.what = result == expanded::with_filler ? stream_sector::kind::filler
                  : uniform                       ? stream_sector::kind::fill
                                                  : stream_sector::kind::data;
    sector.fill = bytes[0];
    sectors_.push_back(sector);
  }
  end_ = state;
  return sectors_.size() == expected && (crc_ == 0 || crc == crc_);
}

// The sector of the stream that a controller finds for a logical sector of
// the volume's layout, or -1 when the stream has none there.
int64_t cqm_volume::stream_index(uint64_t logical) const {
  const uint64_t track = logical / sectors_per_track_;
  const uint64_t cylinder = track / heads_, head = track % heads_;
  const uint64_t number = logical % sectors_per_track_ + 1;
  // IDs are a byte: the first on the track that names the number.
  if (cylinder >= stream_cylinders_ || head >= stream_heads_ || number > 0xff) return -1;
  const uint32_t place = (static_cast<uint32_t>(number) - 1u - sector_base_) & 0xffu;
  if (place >= stream_sectors_) return -1;
  return static_cast<int64_t>((cylinder * stream_heads_ + head) * stream_sectors_ + place);
}

// ---- The layout ----

floppy_outcome cqm_volume::open(uint32_t* figure) {
  *figure = 0;
  std::array<uint8_t, cqm_header_bytes> header{};
  if (file_(0, header) != header.size() || !begins_as_cqm(header)) return floppy_outcome::no_layout;
  const uint16_t size = le16(header, sector_size_at);
  if (size == 0) return floppy_outcome::no_layout;
  if (size != sector_size) {
    *figure = size;
    return floppy_outcome::sector_size;
  }
  stream_sectors_ = le16(header, sectors_per_track_at);
  stream_heads_ = le16(header, heads_at);
  stream_cylinders_ = header[cylinders_at];
  sector_base_ = header[sector_base_at];
  crc_ = le32(&header[crc_at]);
  // No file holds more than a floppy's sectors: the stream is not expanded
  // past that.
  if (const floppy_outcome outcome = layout_outcome(stream_cylinders_, stream_heads_, stream_sectors_, figure);
      outcome != floppy_outcome::laid_out)
    return outcome;
  const uint32_t expected = stream_cylinders_ * stream_heads_ * stream_sectors_;
  if (!expand_stream(cqm_header_bytes + le16(header, comment_length_at), expected) && crc_ != 0)
    return floppy_outcome::unreadable;

  // The boot sector's layout, found where a controller would find it.
  cylinders_ = stream_cylinders_, heads_ = stream_heads_, sectors_per_track_ = stream_sectors_;
  logical_count_ = expected;
  std::array<uint8_t, sector_size> boot{};
  const int64_t boot_index = stream_index(0);
  uint32_t cylinders = 0, heads = 0, sectors = 0;
  if (boot_index >= 0 && static_cast<size_t>(boot_index) < sectors_.size()) {
    uint32_t good = 0;
    if (read(0, 1, boot, &good) == dos_ok && parameter_block_layout(boot, &cylinders, &heads, &sectors))
      cylinders_ = cylinders, heads_ = heads, sectors_per_track_ = sectors;
  }
  if (const floppy_outcome outcome = layout_outcome(cylinders_, heads_, sectors_per_track_, figure);
      outcome != floppy_outcome::laid_out)
    return outcome;
  logical_count_ = uint64_t{cylinders_} * heads_ * sectors_per_track_;
  return floppy_outcome::laid_out;
}

// ---- Reading sectors ----

// Expands the data sectors [first, end) of the stream, which follow one
// another, from one read of the file.
bool cqm_volume::read_data(uint64_t first, uint64_t end, std::span<uint8_t> out) {
  run_state state = sectors_[static_cast<size_t>(first)].start;
  const uint64_t stop = end < sectors_.size() ? sectors_[static_cast<size_t>(end)].start.offset : end_.offset;
  window_.resize(static_cast<size_t>(stop - state.offset));
  if (file_(state.offset, window_) != window_.size()) return false;
  window_source in(window_, state.offset);
  for (uint64_t sector = first; sector < end; ++sector)
    if (expand(in, &state, out.subspan(static_cast<size_t>((sector - first) * sector_size), sector_size)) !=
        expanded::whole)
      return false;
  return true;
}

uint16_t cqm_volume::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  const uint64_t end = first + count;
  for (uint64_t sector = first; sector < end;) {
    const std::span<uint8_t> into = out.subspan(static_cast<size_t>((sector - first) * sector_size));
    if (sector >= logical_count_) return dos_data_error;
    const int64_t index = stream_index(sector);
    if (index < 0 || static_cast<size_t>(index) >= sectors_.size()) return dos_data_error;
    const stream_sector& here = sectors_[static_cast<size_t>(index)];
    if (here.what == stream_sector::kind::filler) return dos_data_error;
    if (here.what == stream_sector::kind::fill) {
      std::fill_n(into.begin(), sector_size, here.fill);
      ++sector;
      ++*good;
      continue;
    }
    // The data sectors that follow in the stream, close enough for one
    // read.
    const auto stream_first = static_cast<uint64_t>(index);
    uint64_t span_end = sector + 1;
    while (span_end < end && span_end < logical_count_) {
      const int64_t next = stream_index(span_end);
      const uint64_t step = span_end - sector;
      if (next < 0 || static_cast<uint64_t>(next) != stream_first + step || static_cast<size_t>(next) >= sectors_.size())
        break;
      const stream_sector& after = sectors_[static_cast<size_t>(next)];
      if (after.what != stream_sector::kind::data || after.start.offset - here.start.offset > window_bytes) break;
      ++span_end;
    }
    const uint64_t stream_end = stream_first + (span_end - sector);
    if (!read_data(stream_first, stream_end, into)) {
      // The file is shorter than it was when opened: find the first
      // sector that it no longer holds.
      for (uint64_t n = stream_first; n < stream_end; ++n, ++sector, ++*good)
        if (!read_data(n, n + 1, out.subspan(static_cast<size_t>((sector - first) * sector_size))))
          return dos_data_error;
      continue;
    }
    *good += static_cast<uint32_t>(span_end - sector);
    sector = span_end;
  }
  return dos_ok;
}
