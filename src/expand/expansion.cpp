// What both ways of decoding call that is not inline in expansion.h: the
// read of the stream's next block and the write of what came before a
// failure.
#include "expand/expansion.h"

#include <cstdint>

#include "expand/lzw.h"
#include "expand/stream_format.h"

namespace lzw {

// A byte at a time from in_buf, and a read of the next block of the stream
// only once in_buf is used up. A read that gives more than was asked is
// taken as failed too.
bool top_up(const expansion& ex, bit_input& in) {
  while (in.bit_count < look_ahead_bits) {
    while (in.in_next < in.in_end && in.bit_count < 56) {
      in.bit_buffer |= static_cast<uint64_t>(*in.in_next++) << (56 - in.bit_count);
      in.bit_count += 8;
    }
    if (in.bit_count >= look_ahead_bits) break;
    const uint16_t got = ex.source->read(ex.in_buf, ex.buffer_size);
    if (got == read_failed || got == 0 || got > ex.buffer_size) return false;
    in.in_next = ex.in_buf;
    in.in_end = ex.in_buf + got;
  }
  return true;
}

int16_t write_before_failure(const expansion& ex, uint16_t count, int16_t result) {
  if (count != 0 && !write_out(ex, count)) return expand_write_failed;
  return result;
}

}  // namespace lzw
