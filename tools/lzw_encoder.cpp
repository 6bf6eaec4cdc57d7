#include "lzw_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// The strings known since the last start or clear: entry (prefix code,
// next byte) -> code, and each code's string length. A flat array indexed
// by prefix and byte; a reset clears only the slots that were filled.
class string_table {
 public:
  string_table() : child_(size_t{lzw_last_entry + 1} * 256, 0), length_(lzw_last_entry + 1, 1) {}

  void reset() {
    for (size_t slot : filled_) child_[slot] = 0;
    filled_.clear();
    next_code_ = lzw_first_entry;
  }

  // The code of prefix's string followed by byte; 0 when there is none.
  uint16_t find(uint16_t prefix, uint8_t byte) const { return child_[slot(prefix, byte)]; }

  size_t length(uint16_t code) const { return length_[code]; }

  // Defines the next entry as prefix's string followed by byte, as the
  // reader will. A string that is already known keeps its first code: the
  // duplicate arises only when a match stopped short (length limit), and
  // either code stands for the same bytes.
  void define(uint16_t prefix, uint8_t byte) {
    if (next_code_ > lzw_last_entry) return;
    uint16_t code = static_cast<uint16_t>(next_code_++);
    length_[code] = length_[prefix] + 1;
    size_t at = slot(prefix, byte);
    if (child_[at] != 0) return;
    child_[at] = code;
    filled_.push_back(at);
  }

 private:
  static size_t slot(uint16_t prefix, uint8_t byte) { return size_t{prefix} * 256 + byte; }

  std::vector<uint16_t> child_;
  std::vector<uint32_t> length_;
  std::vector<size_t> filled_;
  uint32_t next_code_ = lzw_first_entry;
};

class bit_writer {
 public:
  void put(uint16_t code, int width) {
    bits_ = (bits_ << width) | code;
    count_ += width;
    while (count_ >= 8) {
      count_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(bits_ >> count_));
    }
    bits_ &= (uint32_t{1} << count_) - 1;
  }

  // Zero bits up to the next byte boundary.
  std::vector<uint8_t> finish() {
    if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
    count_ = 0;
    bits_ = 0;
    return std::move(bytes_);
  }

 private:
  uint32_t bits_ = 0;
  int count_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace

int lzw_code_width(size_t k) {
  if (k <= 254) return 9;
  if (k <= 766) return 10;
  if (k <= 1790) return 11;
  if (k <= 3838) return 12;
  if (k <= 7934) return 13;
  return 14;
}

std::vector<uint16_t> lzw_codes(std::span<const uint8_t> input, const lzw_options& options) {
  std::vector<size_t> clear_at = options.clear_at;
  std::sort(clear_at.begin(), clear_at.end());
  auto next_clear = clear_at.begin();

  string_table table;
  std::vector<uint16_t> codes;
  size_t codes_since_clear = 0;
  size_t pos = 0;
  while (pos < input.size()) {
    while (next_clear != clear_at.end() && *next_clear < pos) ++next_clear;
    bool clear_here = next_clear != clear_at.end() && *next_clear == pos;
    bool clear_due = options.clear_every != 0 && codes_since_clear >= options.clear_every;
    if ((clear_here || clear_due) && codes_since_clear > 0) {
      codes.push_back(lzw_clear_code);
      table.reset();
      codes_since_clear = 0;
    }
    if (clear_here) ++next_clear;

    // A match never runs over the next place where a clear code goes.
    size_t match_end = next_clear == clear_at.end() ? input.size() : std::min(input.size(), *next_clear);
    uint16_t code = input[pos];
    size_t length = 1;
    while (pos + length < match_end) {
      uint16_t longer = table.find(code, input[pos + length]);
      if (longer == 0 || table.length(longer) > options.max_string) break;
      code = longer;
      ++length;
    }
    codes.push_back(code);
    ++codes_since_clear;
    pos += length;
    if (pos < input.size()) table.define(code, input[pos]);
  }
  codes.push_back(lzw_end_code);
  return codes;
}

std::vector<uint8_t> lzw_pack(std::span<const uint16_t> codes, bool end_padding) {
  bit_writer writer;
  size_t k = 0;
  for (uint16_t code : codes) {
    int width = lzw_code_width(++k);
    if (code >> width != 0)
      throw std::invalid_argument("LZW code " + std::to_string(code) + " does not fit its " +
                                  std::to_string(width) + " bits (code " + std::to_string(k) +
                                  " after a start or clear)");
    writer.put(code, width);
    if (code == lzw_clear_code && k > 1) k = 0;
  }
  std::vector<uint8_t> bytes = writer.finish();
  if (end_padding) bytes.insert(bytes.end(), 2, 0);
  return bytes;
}

std::vector<uint8_t> lzw_encode(std::span<const uint8_t> input, const lzw_options& options) {
  std::vector<uint16_t> codes = lzw_codes(input, options);
  return lzw_pack(codes);
}
