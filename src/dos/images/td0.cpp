// TeleDisk images (td0.h): the expansion of an advanced image, the
// scan of the records, the disk's layout, and the reads of its sectors.
#include "dos/images/td0.h"

#include "dos/images/crc_lanes.h"

#include <algorithm>
#include <array>

#include "dos/bytes.h"

namespace {

constexpr size_t header_bytes = 12;
constexpr uint8_t comment_flag = 0x80;
constexpr size_t comment_header_bytes = 10;
constexpr uint8_t last_track = 0xff;
constexpr uint8_t head_mask = 0x7f;
constexpr uint8_t largest_size_code = 6;  // 8192 bytes

// TeleDisk's sector flags.
constexpr uint8_t crc_error = 0x02;
constexpr uint8_t skipped = 0x10;
constexpr uint8_t no_data = 0x20;
constexpr uint8_t data_without_id = 0x40;
constexpr uint8_t without_block = skipped | no_data;
constexpr uint8_t unreadable_flags = crc_error | skipped | no_data | data_without_id;

constexpr uint8_t largest_pattern_power = 12;  // 4096 bytes

enum encoding : uint8_t { raw_bytes = 0, one_pattern = 1, runs = 2 };

// The records of the largest floppy take a little over 3 MiB: a scan
// that has gone past this reads no floppy's records.
constexpr uint64_t most_record_bytes = td0_most_expanded;
// The flags that TeleDisk writes (01h: a sector duplicated in its track).
constexpr uint8_t known_flags = 0x77;


// The longest block that a sector of size bytes (0: a size code beyond
// 8192 bytes) is stored in: TeleDisk's runs cost at most two bytes of
// header for every two of the sector's. A longer length is no block's:
// where the next record starts is then unknown, and the scan ends there
// rather than read on from a place that the damage chose.
constexpr size_t longest_block(uint32_t size) { return 2 * size_t{size == 0 ? 8192u : size} + 16; }

}  // namespace

namespace {

// TeleDisk's CRC takes the bytes most significant bit first: the table
// gives the CRC's step over each value of its high byte and the next one.
constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t value = 0; value < 256; ++value) {
    auto crc = static_cast<uint16_t>(value << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xa097 : crc << 1);
    table[value] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> crc_table = make_crc_table();

uint16_t crc_on(uint16_t crc, std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) crc = static_cast<uint16_t>(crc << 8 ^ crc_table[(crc >> 8 ^ byte) & 0xff]);
  return crc;
}

}  // namespace

uint16_t td0_crc(std::span<const uint8_t> bytes) { return crc_on(0, bytes); }

namespace {

// Where the processor folds (crc_lanes.h), a sector's bytes fold to 16.
constexpr crc_fold_constants fold_constants = make_crc_fold_constants_msb_first(crc_table);
constexpr size_t fold_unit = 64;

}  // namespace

uint16_t td0_data_crc(std::span<const uint8_t> data) {
  if (data.size() >= fold_unit && data.size() % fold_unit == 0 && crc_folding_supported())
    return td0_crc(crc_fold_msb_first(fold_constants, 0, data));
  return td0_crc(data);
}

bool begins_as_td0(std::span<const uint8_t> head) {
  if (head.size() < header_bytes) return false;
  const bool normal = head[0] == 'T' && head[1] == 'D', advanced = head[0] == 't' && head[1] == 'd';
  return (normal || advanced) && td0_crc(head.first(10)) == le16(head, 10);
}

bool td0_decode_block(uint8_t encoding, std::span<const uint8_t> block, std::span<uint8_t> sector) {
  switch (encoding) {
    case raw_bytes:
      if (block.size() != sector.size()) return false;
      std::copy(block.begin(), block.end(), sector.begin());
      return true;
    case one_pattern:
      if (block.size() != 4 || size_t{le16(block, 0)} * 2 != sector.size()) return false;
      for (size_t at = 0; at < sector.size(); at += 2) sector[at] = block[2], sector[at + 1] = block[3];
      return true;
    case runs: {
      size_t in = 0, out = 0;
      while (out < sector.size()) {
        if (block.size() - in < 2) return false;
        const uint8_t type = block[in], length = block[in + 1];
        in += 2;
        if (type == 0) {
          if (block.size() - in < length || sector.size() - out < length) return false;
          std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(in), length,
                      sector.begin() + static_cast<std::ptrdiff_t>(out));
          in += length;
          out += length;
          continue;
        }
        // No pattern of a sector's size or more can repeat in it.
        if (type > largest_pattern_power) return false;
        const size_t pattern = size_t{1} << type;
        if (block.size() - in < pattern || (sector.size() - out) / pattern < length) return false;
        for (size_t time = 0; time < length; ++time, out += pattern)
          std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(in), pattern,
                      sector.begin() + static_cast<std::ptrdiff_t>(out));
        in += pattern;
      }
      return in == block.size();
    }
    default:
      return false;
  }
}

// ---- Advanced compression ----

namespace {

constexpr int window_size = 4096;
constexpr int longest_copy = 60;
constexpr int shortest_copy = 3;
constexpr int symbol_count = 256 + longest_copy - shortest_copy + 1;  // 314
constexpr int node_count = symbol_count * 2 - 1;                       // the tree's positions
constexpr int root = node_count - 1;
constexpr uint16_t most_frequent = 0x8000;

// The fixed code for the upper six bits of a copy's distance, by the next
// eight bits of the stream: 1 value in 3 bits, 3 in 4, 8 in 5, 12 in 6,
// 24 in 7 and 16 in 8, assigned in order.
struct distance_code {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> length{};
};

constexpr distance_code make_distance_code() {
  distance_code code;
  size_t at = 0;
  for (int value = 0; value < 64; ++value) {
    const int length = value < 1 ? 3 : value < 4 ? 4 : value < 12 ? 5 : value < 24 ? 6 : value < 48 ? 7 : 8;
    for (int n = 0; n < (256 >> length); ++n, ++at) {
      code.upper[at] = static_cast<uint8_t>(value);
      code.length[at] = static_cast<uint8_t>(length);
    }
  }
  return code;
}

constexpr distance_code distances = make_distance_code();

// The adaptive Huffman tree, kept as the compressor keeps it: positions 0
// to root, the two children of a node side by side (the first at son[] of
// the node, or the symbol plus node_count for a leaf), freq[] in
// ascending order, counts halved when the root's reaches 8000h.
class adaptive_tree {
 public:
  adaptive_tree() {
    for (int symbol = 0; symbol < symbol_count; ++symbol) {
      freq_[symbol] = 1;
      son_[symbol] = symbol + node_count;
      parent_[symbol + node_count] = symbol;
    }
    for (int child = 0, node = symbol_count; node <= root; child += 2, ++node) {
      freq_[node] = static_cast<uint16_t>(freq_[child] + freq_[child + 1]);
      son_[node] = child;
      parent_[child] = parent_[child + 1] = node;
    }
    freq_[node_count] = 0xffff;  // a sentinel above every count
    parent_[root] = 0;
  }

  // The first position below the root, and the child a bit chooses.
  int top() const { return son_[root]; }
  int child(int node, int bit) const { return son_[node + bit]; }
  static bool leaf(int node) { return node >= node_count; }

  // One more of the symbol.
  void count(int symbol) {
    if (freq_[root] == most_frequent) rebuild();
    int node = parent_[symbol + node_count];
    do {
      const uint16_t grown = ++freq_[node];
      int place = node + 1;
      if (grown > freq_[place]) {
        while (grown > freq_[++place]) {
        }
        --place;
        freq_[node] = freq_[place];
        freq_[place] = grown;
        const int moving = son_[node];
        parent_[moving] = place;
        if (moving < node_count) parent_[moving + 1] = place;
        const int displaced = son_[place];
        son_[place] = moving;
        parent_[displaced] = node;
        if (displaced < node_count) parent_[displaced + 1] = node;
        son_[node] = displaced;
        node = place;
      }
      node = parent_[node];
    } while (node != 0);
  }

 private:
  void rebuild() {
    int leaf_at = 0;
    for (int node = 0; node < node_count; ++node)
      if (son_[node] >= node_count) {
        freq_[leaf_at] = static_cast<uint16_t>((freq_[node] + 1) / 2);
        son_[leaf_at] = son_[node];
        ++leaf_at;
      }
    for (int first = 0, node = symbol_count; node < node_count; first += 2, ++node) {
      const auto sum = static_cast<uint16_t>(freq_[first] + freq_[first + 1]);
      freq_[node] = sum;
      int place = node - 1;
      while (sum < freq_[place]) --place;
      ++place;
      std::copy_backward(freq_.begin() + place, freq_.begin() + node, freq_.begin() + node + 1);
      freq_[place] = sum;
      std::copy_backward(son_.begin() + place, son_.begin() + node, son_.begin() + node + 1);
      son_[place] = first;
    }
    for (int node = 0; node < node_count; ++node) {
      const int first = son_[node];
      parent_[first] = node;
      if (first < node_count) parent_[first + 1] = node;
    }
  }

  std::array<uint16_t, node_count + 1> freq_{};
  std::array<int, node_count + symbol_count> parent_{};
  std::array<int, node_count> son_{};
};

}  // namespace

// The expanded bytes of an advanced image, expanded only as far as they
// are read, and kept.
class lzhuf_expander {
 public:
  lzhuf_expander(floppy_read_at file, uint64_t from) : file_(std::move(file)), input_offset_(from), input_(65536) {
    window_.fill(' ');
  }

  size_t read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset > td0_most_expanded) return 0;
    expand_to(static_cast<size_t>(std::min<uint64_t>(offset + out.size(), td0_most_expanded)));
    if (offset >= expanded_.size()) return 0;
    const size_t count = std::min(out.size(), expanded_.size() - static_cast<size_t>(offset));
    std::copy_n(expanded_.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  }

 private:
  // Expands until size bytes are held or the stream ends (its end, a
  // symbol cut short, or the bound).
  void expand_to(size_t size) {
    while (!ended_ && expanded_.size() < size) {
      const int symbol = next_symbol();
      if (symbol < 0) break;
      if (symbol < 256) {
        put(static_cast<uint8_t>(symbol));
        continue;
      }
      const int distance = next_distance();
      if (distance < 0) break;
      const int from = (written_ - distance - 1) & (window_size - 1);
      for (int n = 0; n < symbol - 256 + shortest_copy; ++n) put(window_[(from + n) & (window_size - 1)]);
    }
    if (expanded_.size() < size) ended_ = true;
  }

  void put(uint8_t byte) {
    if (expanded_.size() == td0_most_expanded) return;
    expanded_.push_back(byte);
    window_[written_] = byte;
    written_ = (written_ + 1) & (window_size - 1);
  }

  // The next bit of the stream, most significant first; -1 at its end.
  int next_bit() {
    if (bits_held_ == 0) {
      if (input_at_ == input_held_) {
        input_held_ = file_(input_offset_, input_);
        input_offset_ += input_held_;
        input_at_ = 0;
        if (input_held_ == 0) return -1;
      }
      bits_ = input_[input_at_++];
      bits_held_ = 8;
    }
    --bits_held_;
    return (bits_ >> bits_held_) & 1;
  }

  int next_symbol() {
    int node = tree_.top();
    while (!adaptive_tree::leaf(node)) {
      const int bit = next_bit();
      if (bit < 0) return -1;
      node = tree_.child(node, bit);
    }
    const int symbol = node - node_count;
    tree_.count(symbol);
    return symbol;
  }

  // The distance less one: eight bits choose the upper six and how many
  // of them the code took; the lower six follow.
  int next_distance() {
    int code = 0;
    for (int n = 0; n < 8; ++n) {
      const int bit = next_bit();
      if (bit < 0) return -1;
      code = code << 1 | bit;
    }
    const int upper = distances.upper[static_cast<size_t>(code)];
    const int more = distances.length[static_cast<size_t>(code)] - 2;
    for (int n = 0; n < more; ++n) {
      const int bit = next_bit();
      if (bit < 0) return -1;
      code = code << 1 | bit;
    }
    return upper << 6 | (code & 0x3f);
  }

  floppy_read_at file_;
  uint64_t input_offset_;
  std::vector<uint8_t> input_;
  size_t input_at_ = 0, input_held_ = 0;
  uint32_t bits_ = 0;
  int bits_held_ = 0;
  adaptive_tree tree_;
  std::array<uint8_t, window_size> window_{};
  int written_ = window_size - longest_copy;
  std::vector<uint8_t> expanded_;
  bool ended_ = false;
};

// ---- The scan ----

td0_reader::td0_reader(floppy_read_at read_at) : id_table_reader(true), file_(std::move(read_at)) {}

td0_reader::~td0_reader() = default;

namespace {

bool track_header_holds(std::span<const uint8_t> header) {
  return (td0_crc(header.first(3)) & 0xff) == header[3];
}

}  // namespace

// Passes the comment block. false when the file ends inside it; a CRC
// that fails leaves the length in doubt, which the first track's header
// then settles.
bool td0_reader::read_comment() {
  std::array<uint8_t, comment_header_bytes> header{};
  if (!stream_->take(header)) return false;
  std::vector<uint8_t> text(le16(header, 2));
  if (!stream_->take(text)) return false;
  after_damage_ = crc_on(td0_crc(std::span(header).subspan(2)), text) != le16(header, 0);
  return true;
}

// One track: its header and its sectors. false ends the scan; a track cut
// short keeps the sectors that are whole.
bool td0_reader::read_track() {
  std::array<uint8_t, 4> header{};
  if (stream_->offset() > most_record_bytes || !stream_->take(header) || header[0] == last_track) return false;
  const bool damaged = !track_header_holds(header);
  // Two damaged headers, one after the other: the scan is out of step.
  if (damaged && after_damage_) return false;
  after_damage_ = damaged;
  const uint8_t count = header[0];
  if (!table_.has_room(count)) return false;
  table_.add_track(header[1], static_cast<uint8_t>(header[2] & head_mask), damaged);
  for (size_t n = 0; n < count; ++n) {
    sector_record record;
    if (!read_sector_record(&record, count - n - 1)) return false;
    // A damaged header's count holds only while its records read whole.
    if (damaged && !record.whole) return false;
    table_.add_sector(as_id_sector(record));
  }
  return true;
}

// Moves the stream to offset, when the file reaches that far.
bool td0_reader::reach(uint64_t offset) {
  if (offset == 0) return true;
  stream_->seek(offset - 1);
  uint8_t byte = 0;
  return stream_->next(&byte);
}

// Where a block of the encoding, for a sector of size bytes, ends when its
// encoded bytes begin at start: the encoding alone says, and runs are
// followed until they fill the sector. Nothing when they cannot: an
// unknown encoding or size, runs that overflow the sector or go on past
// any block's length, the file's end.
std::optional<uint64_t> td0_reader::encoded_end(uint64_t start, uint8_t encoding, uint32_t size) {
  if (size == 0) return {};
  if (encoding == raw_bytes) return start + size;
  if (encoding == one_pattern) return start + 4;
  if (encoding != runs) return {};
  stream_->seek(start);
  size_t in = 0, out = 0;
  while (out < size) {
    std::array<uint8_t, 2> run{};
    if (in > longest_block(size) || !stream_->take(run) || run[0] > largest_pattern_power) return {};
    const size_t pattern = run[0] == 0 ? run[1] : size_t{1} << run[0];
    out += run[0] == 0 ? run[1] : pattern * run[1];
    if (out > size || !stream_->skip(pattern)) return {};
    in += 2 + pattern;
  }
  return start + in;
}

// Where the data block whose length word begins at start ends, as its
// length word says and as its encoding does (nothing where one cannot
// say: a length that cannot hold the encoding byte or is longer than any
// block of the sector, the file's end).
td0_reader::block_ends td0_reader::ends_of_block(uint64_t start, uint32_t size) {
  block_ends ends;
  stream_->seek(start);
  std::array<uint8_t, 3> head{};
  if (!stream_->take(head)) return ends;
  ends.encoding = head[2];
  const uint64_t encoded = start + head.size();
  if (const uint16_t length = le16(head, 0); length != 0 && length - 1u <= longest_block(size))
    ends.by_length = encoded + length - 1u;
  ends.by_encoding = encoded_end(encoded, head[2], size);
  return ends;
}

// Whether the record that should begin at `at` reads whole: with sectors
// of its track still to come, a sector header of a known size and flags
// whose block's two lengths agree; else the file's end, the end marker, or
// a track header whose CRC holds.
bool td0_reader::next_record_whole(uint64_t at, size_t sectors_after) {
  if (!reach(at)) return false;
  if (sectors_after == 0) {
    std::array<uint8_t, 4> header{};
    if (!stream_->next(&header[0]) || header[0] == last_track) return true;
    return stream_->take(std::span(header).subspan(1)) && track_header_holds(header);
  }
  std::array<uint8_t, 6> id{};
  if (!stream_->take(id) || id[3] > largest_size_code || (id[4] & ~known_flags) != 0) return false;
  return (id[4] & without_block) != 0 || ends_of_block(at + id.size(), 128u << id[3]).agree();
}

// A sector's header and its data block. false when the record cannot be
// read whole or cannot be placed.
bool td0_reader::read_sector_record(sector_record* record, size_t sectors_after) {
  std::array<uint8_t, 6> id{};
  if (stream_->offset() > most_record_bytes || !stream_->take(id)) return false;
  record->id_cylinder = id[0];
  record->id_head = id[1];
  record->number = id[2];
  record->size = id[3] <= largest_size_code ? 128u << id[3] : 0;
  record->flags = id[4];
  record->crc = id[5];
  const uint64_t after_id = stream_->offset();
  const bool flagged_without = (record->flags & without_block) != 0;
  if (flagged_without && next_record_whole(after_id, sectors_after)) return reach(after_id);
  const block_ends block = ends_of_block(after_id, record->size);
  if (!flagged_without && block.agree()) return take_block(record, after_id, *block.by_length, block.encoding);

  // Something disagrees: the end after which the next record reads whole,
  // if only one does, and the sector cannot be read. Flags that say there
  // is no block are overruled only by a block that agrees with itself.
  std::vector<uint64_t> ends{after_id};
  if (flagged_without) {
    if (block.agree()) ends.push_back(*block.by_length);
  } else {
    for (const std::optional<uint64_t>& end : {block.by_length, block.by_encoding})
      if (end && std::find(ends.begin(), ends.end(), *end) == ends.end()) ends.push_back(*end);
  }
  std::optional<uint64_t> chosen;
  size_t whole_after = 0;
  for (const uint64_t end : ends)
    if (next_record_whole(end, sectors_after)) ++whole_after, chosen = end;
  if (whole_after != 1) return flagged_without && reach(after_id);
  record->whole = false;
  if (*chosen == after_id) return reach(after_id);
  return take_block(record, after_id, *chosen, block.encoding);
}

// The record's block, from its length word at start to end.
bool td0_reader::take_block(sector_record* record, uint64_t start, uint64_t end, uint8_t encoding) {
  record->has_block = true;
  record->encoding = encoding;
  record->offset = start + 3;
  record->length = static_cast<uint32_t>(end - record->offset);
  return reach(end);
}

// What the scan found of a sector, as the sector model keeps it: a block
// to decode and check, unless TeleDisk flagged it or its record did not
// hold together.
id_sector td0_reader::as_id_sector(const sector_record& record) {
  id_sector sector{record.id_cylinder, record.id_head, record.number, record.size, {}};
  if (!record.whole)
    sector.place = sector_place::unreadable_for(sector_fault::damaged);
  else if ((record.flags & unreadable_flags) != 0 || !record.has_block)
    sector.place = sector_place::unreadable_for(sector_fault::flagged);
  else
    sector.place = sector_place::encoded_at(record.offset, record.encoding, record.crc, record.length);
  return sector;
}

// ---- The layout ----

// The header, then the whole file's records, expanded: no track can be
// taken for its record before every record that might also name it has
// been seen.
bool td0_reader::scan() {
  std::array<uint8_t, header_bytes> header{};
  if (file_(0, header) != header.size() || !begins_as_td0(header)) return false;
  if (header[0] == 't') {
    // The expanded stream stands for the file after its header.
    expanded_ = std::make_unique<lzhuf_expander>(file_, header_bytes);
    lzhuf_expander* expanded = expanded_.get();
    stream_ = std::make_unique<floppy_stream>(
        [expanded](uint64_t offset, std::span<uint8_t> out) { return expanded->read_at(offset, out); });
  } else {
    stream_ = std::make_unique<floppy_stream>(file_, header_bytes);
  }
  if ((header[7] & comment_flag) == 0 || read_comment())
    while (read_track()) {
    }
  table_.settle();
  return true;
}

// ---- Reading sectors ----

// The (expanded) file's bytes at offset, through a window of 64 KiB.
bool td0_reader::fetch(uint64_t offset, std::span<uint8_t> out) {
  if (offset < window_offset_ || offset - window_offset_ > window_.size() ||
      window_.size() - (offset - window_offset_) < out.size()) {
    window_.resize(std::max<size_t>(floppy_window_bytes, out.size()));
    window_.resize(stream_->read_at(offset, window_));
    window_offset_ = offset;
    if (window_.size() < out.size()) return false;
  }
  std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offset - window_offset_), out.size(), out.begin());
  return true;
}

// A block decoded into out's first 512 bytes: false when the file no
// longer holds it, it does not decode to exactly one sector, or the
// sector's CRC does not hold.
bool td0_reader::decode(sector_place& here, std::span<uint8_t> out) {
  block_.resize(here.detail);
  const std::span<uint8_t> sector = out.first(dos_sector_bytes);
  return fetch(here.offset, block_) && td0_decode_block(here.fill, block_, sector) &&
         (td0_data_crc(sector) & 0xff) == here.check;
}
