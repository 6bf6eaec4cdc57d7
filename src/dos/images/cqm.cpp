// CopyQM images (cqm.h): the CRC, the expansion of the stream, the
// disk's layout, and the reads of its sectors.
#include "dos/images/cqm.h"

#include <algorithm>
#include <array>

#include "dos/bytes.h"
#include "dos/images/crc_lanes.h"
#include "dos/images/short_runs.h"

namespace {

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



// CopyQM's step, crc = table[(byte ^ crc) & 3Fh] ^ (crc >> 8), is linear
// over GF(2) in the CRC and the byte together, and a byte of the CRC meets
// the data byte of its place only through that XOR: sixteen bytes at a
// time fold as the standard CRC-32's slicing does, over tables built from
// the masked step. The mask drops the top two bits of every index, in
// every table, so each holds 64 entries: 4 KiB in all, which stay in the
// cache beside the data.
constexpr uint32_t index_mask = 0x3f;
using crc_tables = std::array<std::array<uint32_t, index_mask + 1>, 16>;

constexpr crc_tables make_crc_tables() {
  std::array<uint32_t, index_mask + 1> standard{};
  for (uint32_t n = 0; n <= index_mask; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    standard[n] = crc;
  }
  crc_tables tables{};
  tables[0] = standard;
  for (size_t k = 1; k < tables.size(); ++k)
    for (uint32_t n = 0; n <= index_mask; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & index_mask];
  return tables;
}

constexpr crc_tables crc_table = make_crc_tables();

// Being linear (crc_lanes.h), two halves of a span run as two independent
// chains, which the processor overlaps, and the first half's CRC is then
// carried over the second half; where the processor has AVX2, 32 lanes
// of 256 bytes run at once instead.
constexpr size_t half_span = 4096;
constexpr crc_carry_tables<uint32_t> half_span_carry = make_crc_carry_tables(crc_table[0], index_mask, half_span);

constexpr size_t lane_bytes = 256, lane_span = crc_lane_count * lane_bytes;
constexpr crc_lane_tables lane_tables = make_crc_lane_tables(crc_table[0], index_mask);
constexpr crc_carry_tables<uint32_t> lane_carry = make_crc_carry_tables(crc_table[0], index_mask, lane_bytes);

// A block's length; of n < 0, the byte it repeats follows.
int16_t block_length(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

// Expands the stream into out from the state given, which it moves on; a
// block of no bytes stands, as libdsk reads it, for one byte of F6h that
// no disk held, and sets the bit of its sector in *fillers. Returns how
// many bytes it made: fewer than out.size() only where the stream ends.
// The blocks are parsed in the stream's buffer, with the run's state in
// locals: writes through out could alias anything that lives in memory.
size_t expand(floppy_stream& in, cqm_reader::run_state* state, std::span<uint8_t> out, uint32_t* fillers) {
  int32_t remaining = state->remaining;
  uint8_t repeated = state->repeated;
  uint8_t* const to = out.data();
  const size_t size = out.size();
  size_t at = 0;
  // A run of one byte, as far as out goes: it needs nothing more of the
  // file, at its end too.
  const auto fill_run = [&] {
    const size_t step = std::min(static_cast<size_t>(-remaining), size - at);
    put_repeated(to + at, size - at, step, repeated);
    at += step;
    remaining += static_cast<int32_t>(step);
  };
  const auto put_filler = [&] {
    to[at] = filler_byte;
    *fillers |= 1u << (at / dos_sector_bytes);
    ++at;
  };
  while (at < size) {
    if (remaining < 0) {
      fill_run();
      continue;
    }
    const std::span<const uint8_t> view = in.ahead();
    if (view.empty()) break;
    const uint8_t* from = view.data();
    const uint8_t* const end = from + view.size();
    while (at < size) {
      if (remaining == 0) {
        if (end - from < 3) break;  // a block's head may cross the buffer's end
        const int16_t length = block_length(from);
        from += 2;
        if (length == 0) {
          put_filler();
          continue;
        }
        remaining = length;
        if (length < 0) repeated = *from++;
      }
      if (remaining > 0) {
        const size_t step = std::min({static_cast<size_t>(remaining), size - at, static_cast<size_t>(end - from)});
        if (step == 0) break;
        put_copied(to + at, size - at, from, static_cast<size_t>(end - from), step);
        from += step;
        at += step;
        remaining -= static_cast<int32_t>(step);
      } else {
        fill_run();
      }
    }
    in.advance(static_cast<size_t>(from - view.data()));
    if (at == size || remaining != 0) continue;
    // A block's head across the buffer's end: read through the stream.
    std::array<uint8_t, 2> head{};
    if (!in.take(head)) break;
    const int16_t length = block_length(head.data());
    if (length == 0) {
      put_filler();
      continue;
    }
    remaining = length;
    if (length < 0 && !in.next(&repeated)) break;
  }
  state->remaining = remaining;
  state->repeated = repeated;
  state->offset = in.offset();
  return at;
}

// The CRC of four bytes of the sixteen, the first of them table k. Both
// steps are inlined into the loop, where the two chains can overlap.
[[gnu::always_inline]] inline uint32_t crc_of_word(uint32_t word, size_t k) {
  return crc_table[k][word & index_mask] ^ crc_table[k - 1][(word >> 8) & index_mask] ^
         crc_table[k - 2][(word >> 16) & index_mask] ^ crc_table[k - 3][(word >> 24) & index_mask];
}

[[gnu::always_inline]] inline uint32_t crc_of_sixteen(uint32_t crc, const uint8_t* at) {
  const std::span<const uint8_t, 16> bytes(at, 16);
  return crc_of_word(le32(bytes, 0) ^ crc, 15) ^ crc_of_word(le32(bytes, 4), 11) ^ crc_of_word(le32(bytes, 8), 7) ^
         crc_of_word(le32(bytes, 12), 3);
}

}  // namespace

uint32_t cqm_crc(uint32_t crc, std::span<const uint8_t> bytes) {
  size_t whole = 0;
  if (crc_lanes_supported())
    for (; bytes.size() - whole >= lane_span; whole += lane_span)
      crc = crc_by_lanes(lane_tables, lane_carry, crc, bytes.subspan(whole, lane_span));
  return cqm_crc_by_tables(crc, bytes.subspan(whole));
}

uint32_t cqm_crc_by_tables(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 2 * half_span; left -= 2 * half_span, at += 2 * half_span) {
    uint32_t first = crc, second = 0;
    for (size_t n = 0; n < half_span; n += 16) {
      first = crc_of_sixteen(first, at + n);
      second = crc_of_sixteen(second, at + half_span + n);
    }
    crc = crc_carried(half_span_carry, first) ^ second;
  }
  for (; left >= 16; left -= 16, at += 16) crc = crc_of_sixteen(crc, at);
  for (; left > 0; --left, ++at) crc = crc_table[0][(*at ^ crc) & index_mask] ^ (crc >> 8);
  return crc;
}

bool begins_as_cqm(std::span<const uint8_t> head) {
  if (head.size() < cqm_header_bytes || head[0] != 'C' || head[1] != 'Q' || head[2] != signature_byte) return false;
  uint8_t sum = 0;
  for (size_t n = 0; n < cqm_header_bytes; ++n) sum = static_cast<uint8_t>(sum + head[n]);
  return sum == 0;
}

cqm_reader::cqm_reader(floppy_read_at read_at) : file_(std::move(read_at)), stream_(file_, 0, false) {}

// ---- The stream ----

// Expands the chunk that the stream stands at into `into` (chunk_bytes_,
// or a caller's buffer that takes the whole chunk), as far as the stream
// holds it, and keeps where the next one starts.
void cqm_reader::expand_next_chunk(std::span<uint8_t> into) {
  const uint32_t first = next_chunk_ * chunk_sectors;
  const uint32_t count = std::min(chunk_sectors, stream_total_ - first);
  chunk_ = into.data() == chunk_bytes_.data() ? next_chunk_ : -1;
  chunk_fillers_ = 0;
  const size_t made = expand(stream_, &state_, into.first(count * dos_sector_bytes), &chunk_fillers_);
  chunk_held_ = static_cast<uint32_t>(made / dos_sector_bytes);
  if (chunk_held_ < count) {
    stream_placed_ = false;
    return;
  }
  ++next_chunk_;
  if (chunk_starts_.size() == next_chunk_ && first + count < stream_total_) chunk_starts_.push_back(state_);
}

// Expands the chunk into `into`, going on through the stream to it when
// it lies beyond what has been expanded. A chunk that the stream does not
// reach holds no sectors.
void cqm_reader::load_chunk(uint32_t chunk, std::span<uint8_t> into) {
  if (chunk_ == chunk && into.data() == chunk_bytes_.data()) return;
  const uint32_t from = std::min(chunk, static_cast<uint32_t>(chunk_starts_.size()) - 1);
  // In order, the stream goes on from where it stands.
  if (!stream_placed_ || next_chunk_ != from) {
    state_ = chunk_starts_[from];
    stream_.seek(state_.offset);
    next_chunk_ = from;
    stream_placed_ = true;
  }
  while (next_chunk_ < chunk && stream_placed_) expand_next_chunk(chunk_bytes_);
  if (next_chunk_ == chunk && stream_placed_) {
    expand_next_chunk(into);
  } else {
    chunk_ = into.data() == chunk_bytes_.data() ? chunk : -1;
    chunk_held_ = chunk_fillers_ = 0;
  }
}

// Expands the whole stream: whether it holds every sector and they match
// the header's CRC.
bool cqm_reader::stream_is_whole_and_matches() {
  uint32_t crc = 0;
  const uint32_t chunks = (stream_total_ + chunk_sectors - 1) / chunk_sectors;
  for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
    const uint32_t count = std::min(chunk_sectors, stream_total_ - chunk * chunk_sectors);
    load_chunk(chunk, chunk_bytes_);
    if (chunk_held_ != count) return false;
    crc = cqm_crc(crc, std::span(chunk_bytes_).first(count * dos_sector_bytes));
  }
  return crc == crc_;
}

// The sector of the stream that a controller finds for a logical sector of
// the disk's layout, or -1 when the stream has none there.
int64_t cqm_reader::stream_index(uint64_t logical) const {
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

floppy_outcome cqm_reader::open(uint32_t* figure) {
  *figure = 0;
  std::array<uint8_t, cqm_header_bytes> header{};
  if (file_(0, header) != header.size() || !begins_as_cqm(header)) return floppy_outcome::no_layout;
  const uint16_t size = le16(header, sector_size_at);
  if (size == 0) return floppy_outcome::no_layout;
  if (size != dos_sector_bytes) {
    *figure = size;
    return floppy_outcome::sector_size;
  }
  stream_sectors_ = le16(header, sectors_per_track_at);
  stream_heads_ = le16(header, heads_at);
  stream_cylinders_ = header[cylinders_at];
  sector_base_ = header[sector_base_at];
  crc_ = le32(header, crc_at);
  // No file holds more than a floppy's sectors: the stream is not expanded
  // past that.
  if (const floppy_outcome outcome = layout_outcome(stream_cylinders_, stream_heads_, stream_sectors_, figure);
      outcome != floppy_outcome::laid_out)
    return outcome;
  stream_total_ = stream_cylinders_ * stream_heads_ * stream_sectors_;
  chunk_bytes_.resize(size_t{chunk_sectors} * dos_sector_bytes);
  chunk_starts_.push_back(run_state{cqm_header_bytes + uint64_t{le16(header, comment_length_at)}, 0, 0});
  if (crc_ != 0 && !checked_ && !stream_is_whole_and_matches()) {
    if (!doubt_allowed_) return floppy_outcome::unreadable;
    doubtful_ = true;
  }

  // The boot sector's layout, found where a controller would find it.
  cylinders_ = stream_cylinders_, heads_ = stream_heads_, sectors_per_track_ = stream_sectors_;
  logical_count_ = stream_total_;
  std::array<uint8_t, dos_sector_bytes> boot{};
  uint32_t cylinders = 0, heads = 0, sectors = 0, good = 0;
  if (read(0, 1, boot, &good) == dos_ok && parameter_block_layout(boot, &cylinders, &heads, &sectors))
    cylinders_ = cylinders, heads_ = heads, sectors_per_track_ = sectors;
  if (const floppy_outcome outcome = layout_outcome(cylinders_, heads_, sectors_per_track_, figure);
      outcome != floppy_outcome::laid_out)
    return outcome;
  logical_count_ = uint64_t{cylinders_} * heads_ * sectors_per_track_;
  return floppy_outcome::laid_out;
}

std::string_view cqm_reader::doubt() const {
  return doubtful_ ? checksum_doubt : std::string_view();
}

// ---- Reading sectors ----

// Whether sectors [sector, sector + count) lie in the stream as the whole
// of one chunk, in its order.
bool cqm_reader::is_whole_chunk(uint64_t sector, uint64_t count) const {
  const int64_t index = stream_index(sector);
  if (index < 0 || index % chunk_sectors != 0) return false;
  const uint32_t chunk_count = std::min(chunk_sectors, stream_total_ - static_cast<uint32_t>(index));
  if (count < chunk_count || sector + chunk_count > logical_count_) return false;
  for (uint32_t place = 1; place < chunk_count; ++place)
    if (stream_index(sector + place) != index + place) return false;
  return true;
}

// A read that takes a whole chunk in order, as a restore's reads mostly do,
// has it expanded straight into its buffer; the others go through the
// chunk expanded last.
uint16_t cqm_reader::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  for (uint64_t sector = first; sector < first + count;) {
    if (sector >= logical_count_) return dos_data_error;
    const int64_t index = stream_index(sector);
    if (index < 0) return dos_data_error;
    const auto chunk = static_cast<uint32_t>(index / chunk_sectors), place = static_cast<uint32_t>(index % chunk_sectors);
    const std::span<uint8_t> to = out.subspan(static_cast<size_t>((sector - first) * dos_sector_bytes));
    uint32_t sectors = 1;
    if (chunk_ != chunk && is_whole_chunk(sector, first + count - sector)) {
      sectors = std::min(chunk_sectors, stream_total_ - chunk * chunk_sectors);
      load_chunk(chunk, to);
    } else {
      load_chunk(chunk, chunk_bytes_);
      if (place < chunk_held_) std::copy_n(chunk_bytes_.begin() + static_cast<std::ptrdiff_t>(place * dos_sector_bytes), dos_sector_bytes, to.begin());
    }
    for (uint32_t n = 0; n < sectors; ++n, ++sector, ++*good)
      if (place + n >= chunk_held_ || (chunk_fillers_ >> (place + n) & 1u) != 0) return dos_data_error;
  }
  return dos_ok;
}
