// The compressing side of the backup sets' LZW stream: 9- to 14-bit codes
// packed most significant bit first, clear code 256, end code 257.
//
// Code k after a start or a clear code (k from 1) has a width fixed by k
// alone, because the reader defines one table entry per code from the
// second on and widens when its next free entry reaches 2^width - 1:
//   k 1..254: 9 bits, 255..766: 10, 767..1790: 11, 1791..3838: 12,
//   3839..7934: 13, 7935 on: 14.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint16_t lzw_clear_code = 256;
inline constexpr uint16_t lzw_end_code = 257;
inline constexpr uint16_t lzw_first_entry = 258;
inline constexpr uint16_t lzw_last_entry = 16383;
// The reader builds a string on a stack of this many bytes.
inline constexpr size_t lzw_string_limit = 4000;

struct lzw_options {
  // Write a clear code after every clear_every codes since the last start
  // or clear (0: never).
  size_t clear_every = 0;
  // Write a clear code before the input byte at each of these offsets. An
  // offset of 0 or at the end of the input, or one that would follow
  // another clear code at once, is passed over.
  std::vector<size_t> clear_at;
  // Longest string that one code may stand for. Only a test of the
  // reader's limit has a reason to raise it.
  size_t max_string = lzw_string_limit;
};

// Width of code k (k from 1) after a start or a clear code.
int lzw_code_width(size_t k);

// The codes for input, the clear codes and the end code included.
std::vector<uint16_t> lzw_codes(std::span<const uint8_t> input, const lzw_options& options = {});

// Packs codes as a reader takes them: each code with the width of its
// position, a clear code restarting the count unless it stands where a
// literal is due (first after a start or clear, where the reader takes it as
// the byte 0). After the last code, zero bits to a byte boundary and, with
// end_padding, two more zero bytes: the reader looks 25 bits ahead.
std::vector<uint8_t> lzw_pack(std::span<const uint16_t> codes, bool end_padding = true);

// lzw_pack(lzw_codes(input, options)).
std::vector<uint8_t> lzw_encode(std::span<const uint8_t> input, const lzw_options& options = {});
