// Writes code streams for the tests: codes packed most significant bit
// first, each with the width the expander will read it with.
#pragma once

#include <cstdint>
#include <vector>

namespace expand_test {

class code_writer {
 public:
  // The width of the next code by its place since the start or the last
  // clear code: 9 bits for codes 1 to 254, then one more bit at codes 255,
  // 767, 1791, 3839 and 7935.
  int next_width() const {
    const uint32_t k = codes_since_reset_ + 1;
    if (k <= 254) return 9;
    if (k <= 766) return 10;
    if (k <= 1790) return 11;
    if (k <= 3838) return 12;
    if (k <= 7934) return 13;
    return 14;
  }

  // A code at the width that its place calls for. A clear code resets the
  // count, except as the first code, where it is taken as a literal.
  code_writer& code(uint32_t value) {
    bits(value, next_width());
    if (value == 256 && codes_since_reset_ > 0) {
      codes_since_reset_ = 0;
    } else {
      ++codes_since_reset_;
    }
    return *this;
  }

  code_writer& codes(const std::vector<uint32_t>& values) {
    for (uint32_t value : values) code(value);
    return *this;
  }

  // Raw bits, most significant first, outside the count of codes.
  code_writer& bits(uint32_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
      if (bit_count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> bit) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (bit_count_ % 8));
      ++bit_count_;
    }
    return *this;
  }

  // The end code, zero bits to the byte boundary and two bytes more.
  std::vector<uint8_t> finish() {
    code(257);
    bytes_.push_back(0);
    bytes_.push_back(0);
    return bytes_;
  }

  // The place k of the next code since the start or the last clear code;
  // the expander's next free entry is then 256 + k (from k = 2).
  uint32_t next_place() const { return codes_since_reset_ + 1; }

  // The bytes so far, the last one filled with zero bits.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t bit_count() const { return bit_count_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bit_count_ = 0;
  uint32_t codes_since_reset_ = 0;
};

}  // namespace expand_test
