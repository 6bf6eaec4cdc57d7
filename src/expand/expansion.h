// What the two ways of decoding share: the blocks of one call (lzw.cpp
// obtains and releases them), the stream's bits and the writes of out_buf
// (the helpers that are not inline here are in expansion.cpp).
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "expand/lzw.h"
#include "expand/stream_format.h"

namespace lzw {

// The blocks of one call. The first five are the format's; the last two
// only make it faster and are null when the memory is not there.
struct expansion {
  stream_source* source;  // what the stream is read through
  dos_handle target;
  uint8_t* string_stack;
  uint8_t* prefix_table;
  uint8_t* suffix_table;
  uint8_t* in_buf;
  uint8_t* out_buf;
  uint16_t buffer_size;
  uint8_t* entry_block;  // the sixth block, or null
  uint64_t* entries;     // its words, one entry_word per code (entry_word.h)
  uint8_t* window;       // the seventh block (and copy_margin bytes more), or null
  uint32_t window_size;  // 0 without it
  uint32_t* written;     // the bytes the target has taken, counted for the caller
};

// The stream as read so far: the next bits at the top of a 64-bit buffer
// (64 rather than the 32 that 25 bits of look-ahead need, so that the fast
// way can take three codes of 14 bits from one refill), and what is left of
// in_buf. Both ways read alike: in_buf only once it is used up, and only
// when the buffer holds fewer than look_ahead_bits.
struct bit_input {
  uint64_t bit_buffer = 0;
  int bit_count = 0;
  const uint8_t* in_next = nullptr;
  const uint8_t* in_end = nullptr;
};

// The top width bits, the next code.
inline uint32_t peek_code(const bit_input& in, uint32_t width) {
  return static_cast<uint32_t>(in.bit_buffer >> (64 - width));
}

inline void take_code(bit_input& in, uint32_t width) {
  in.bit_buffer <<= width;
  in.bit_count -= static_cast<int>(width);
}

// Tops the bit buffer up to look_ahead_bits or more. False when
// a read fails or gives nothing (no byte can come after it); no byte is
// taken from in_buf beyond those read.
bool top_up(const expansion& ex, bit_input& in);

inline bool fill(const expansion& ex, bit_input& in) { return in.bit_count >= look_ahead_bits || top_up(ex, in); }

// Writes the first count bytes of out_buf to the target; false when the
// target takes fewer.
inline bool write_out(const expansion& ex, uint16_t count) {
  uint16_t written = 0;
  dos_write(ex.target, ex.out_buf, count, &written);
  *ex.written += written;
  return written == count;
}

// After a failure of the stream (a read that failed, a string longer than
// string_stack): the first count bytes of out_buf, expanded before the
// damage, go to the target too, so that the caller can keep them. Returns
// result, or expand_write_failed when the target takes fewer.
int16_t write_before_failure(const expansion& ex, uint16_t count, int16_t result);

// The two ways, from the first code to the end code: each returns
// expand_ok, expand_read_failed, expand_write_failed or expand_corrupt (a
// string that does not fit string_stack; in a damaged stream also a chain
// of entries that loops), and leaves in `stream` what it did not use (after
// the end code, the bits that follow it and the rest of in_buf).
int16_t expand_plain(const expansion& ex, bit_input& stream);  // plain_walk.cpp
int16_t expand_fast(const expansion& ex, bit_input& stream);   // fast_way.cpp

}  // namespace lzw
