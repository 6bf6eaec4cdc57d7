// The compressed stream format's numbers (docs/stream-format.md): the
// codes, the code widths, the five blocks of one expansion and how far the
// expander looks ahead. Every other file of the expander takes them from
// here.
#pragma once

#include <cstdint>

namespace lzw {

// Codes 0 to 255 are their byte; 258 to 16383 are defined while decoding.
inline constexpr uint32_t clear_code = 256;
inline constexpr uint32_t end_code = 257;
inline constexpr uint32_t first_free_code = 258;
inline constexpr uint32_t table_entries = 16384;

// 9 bits at the start and after each clear code, one more each time that
// next_code reaches max_code_at(width), up to 14.
inline constexpr uint32_t first_code_width = 9;
inline constexpr uint32_t last_code_width = 14;
constexpr uint32_t max_code_at(uint32_t width) { return (uint32_t{1} << width) - 1; }

// The five blocks, in the order they are obtained.
inline constexpr uint32_t string_stack_size = 4000;  // the longest string a code may have
inline constexpr uint32_t prefix_table_size = 36082;  // 18041 16-bit entries
inline constexpr uint32_t suffix_table_size = 18041;
// The two buffers share, in halves, what is free after the three tables,
// less memory_kept_free; at most one read or write with a 16-bit count.
inline constexpr int32_t largest_buffer = 64000;
inline constexpr int32_t memory_kept_free = 1024;

// The bit buffer holds at least this many bits whenever a code is taken,
// which is why a stream carries 25 bits from the first bit of its end code.
inline constexpr int look_ahead_bits = 25;

// What a stream_source read returns when the system's read fails.
inline constexpr uint16_t read_failed = 0xFFFF;

}  // namespace lzw
