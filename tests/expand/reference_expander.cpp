/*
 * Decodes LZW codes of 9 to 14 bits, highest bit first, and writes the result in blocks of the
 * caller's size. The main loop tops up the bit buffer with fill, takes a code, unwinds its string
 * backwards onto a stack and passes it to emit, which writes each block as it fills. The helpers
 * share one reference_state, which carries buffers and leftover bits from code to code. A failed
 * stream still sends out what waits; a failed write ends the decoding at once.
 */
#include "reference_expander.h"

#include <cstddef>
#include <vector>

#include "expand/lzw.h"
#include "read_source_double.h"

namespace expand_test {
namespace {

struct reference_state {
  dos_handle handle;
  uint16_t buffer_size;
  std::vector<uint8_t> in_buf;
  std::vector<uint8_t> out_buf;
  uint16_t in_position;
  uint16_t in_length;
  uint16_t out_count = 0;
  uint32_t bit_buffer = 0;
  int bit_count = 0;
};

// False when the source fails or gives nothing.
bool fill(reference_state& s) {
  // Leaves 25 to 32 bits, enough for any code, so even the end code needs bytes after it. With 16
  // bits held, the next byte is shifted by 8, right below them.
  while (s.bit_count <= 24) {
    if (s.in_position >= s.in_length) {
      const uint16_t n = read_source_double::source().read(s.in_buf.data(), s.buffer_size);
      if (n == 0xFFFF || n == 0 || n > s.buffer_size) return false;
      s.in_length = n;
      s.in_position = 0;
    }
    s.bit_buffer |= uint32_t{s.in_buf[s.in_position]} << (24 - s.bit_count);
    s.in_position++;
    s.bit_count += 8;
  }
  return true;
}

bool write_block(reference_state& s) {
  uint16_t done = 0;
  dos_write(s.handle, s.out_buf.data(), s.out_count, &done);
  const bool whole = done == s.out_count;
  s.out_count = 0;
  return whole;
}

bool emit(reference_state& s, uint8_t byte) {
  s.out_buf[s.out_count] = byte;
  s.out_count++;
  if (s.out_count == s.buffer_size) return write_block(s);
  return true;
}

// A failure of the stream: what waits in out_buf goes out first.
reference_outcome stream_failed(reference_state& s, int16_t result) {
  if (s.out_count != 0 && !write_block(s)) return {expand_write_failed, false};
  return {result, result == expand_corrupt};
}

}  // namespace

reference_outcome reference_expand(dos_handle handle, uint16_t buffer_size) {
  // Position and length start equal, so the first fill reads.
  reference_state s{handle, buffer_size, std::vector<uint8_t>(buffer_size),
                    std::vector<uint8_t>(buffer_size), buffer_size, buffer_size};
  std::vector<uint16_t> prefix(18041, 0);
  std::vector<uint8_t> suffix(18041, 0);
  std::vector<uint8_t> stack;

  unsigned width = 9;
  unsigned next_code = 258;
  unsigned max_code = 511;
  bool literal_pending = true;
  unsigned old_code = 0;
  uint8_t first_byte = 0;

  for (;;) {
    if (!fill(s)) return stream_failed(s, expand_read_failed);
    const unsigned code = s.bit_buffer >> (32 - width);
    if (code == 257) {
      if (s.out_count != 0 && !write_block(s)) return {expand_write_failed, false};
      return {expand_ok, false};
    }
    s.bit_buffer <<= width;
    s.bit_count -= static_cast<int>(width);

    if (literal_pending) {
      literal_pending = false;
      old_code = code;
      first_byte = static_cast<uint8_t>(code & 0xFF);
      if (!emit(s, first_byte)) return {expand_write_failed, false};
      continue;
    }
    if (code == 256) {
      literal_pending = true;
      width = 9;
      next_code = 258;
      max_code = 511;
      continue;
    }

    stack.clear();
    unsigned c = code;
    // The code being defined is the previous string plus its own first byte: in 65, 66, 258, 260
    // the last is "AB" plus 'A'.
    if (code >= next_code) {
      stack.push_back(first_byte);
      c = old_code;
    }
    while (c > 255) {
      stack.push_back(suffix[c]);
      c = prefix[c];
      // Checked inside the loop too, or an entry that is its own prefix would never end.
      if (stack.size() > 4000) return stream_failed(s, expand_corrupt);
    }
    stack.push_back(static_cast<uint8_t>(c));
    if (stack.size() > 4000) return stream_failed(s, expand_corrupt);
    first_byte = static_cast<uint8_t>(c);

    for (size_t i = stack.size(); i > 0; --i)
      if (!emit(s, stack[i - 1])) return {expand_write_failed, false};

    if (next_code <= max_code) {
      prefix[next_code] = static_cast<uint16_t>(old_code);
      suffix[next_code] = first_byte;
      next_code++;
      // Widens one entry early: code 254 defines 510, next_code becomes 511, and code 255 is read
      // with 10 bits.
      if (next_code == max_code && width < 14) {
        width++;
        max_code = (1u << width) - 1;
      }
    }
    old_code = code;
  }
}

}  // namespace expand_test
