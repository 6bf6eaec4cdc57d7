// The plain walk: the decoding exactly as docs/stream-format.md gives it,
// step for step and with its names. Read this first. It runs whenever the
// fast way's table block cannot be had (buffers below 64000 bytes leave no
// room for it), and the fast way (fast_way.cpp) is held to the same reads,
// writes and results by tests/expand/lzw_differential_test.cpp.
//
// The tables are flat arrays indexed by code, as the format lays them out:
// prefix_table entry c is the code whose string, followed by suffix_table
// entry c, is the string of c. A string is built from its last byte to its
// first on string_stack, then put out.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "expand/expansion.h"
#include "expand/lzw.h"
#include "expand/stream_format.h"

namespace lzw {
namespace {

// prefix_table entries are 16-bit words.
uint32_t prefix_of(const uint8_t* prefix_table, uint32_t code) {
  uint16_t prefix;
  std::memcpy(&prefix, prefix_table + 2 * code, sizeof prefix);
  return prefix;
}

void set_prefix(uint8_t* prefix_table, uint32_t code, uint32_t prefix) {
  const auto word = static_cast<uint16_t>(prefix);
  std::memcpy(prefix_table + 2 * code, &word, sizeof word);
}

// Step 7: the string of code on string_stack, placed last byte first; a
// code at or above next_code stands for old_code's string followed by its
// first byte. Returns where the string begins (its first byte), or null
// for one that would take more than the stack, of which nothing is
// written.
const uint8_t* build_string(const expansion& ex, uint32_t code, uint32_t next_code, uint32_t old_code,
                            uint8_t first_byte) {
  uint8_t* const stack_end = ex.string_stack + string_stack_size;
  uint8_t* at = stack_end;
  uint32_t c = code;
  if (code >= next_code) {
    *--at = first_byte;
    c = old_code;
  }
  while (c > 255) {
    if (at == ex.string_stack) return nullptr;
    *--at = ex.suffix_table[c];
    c = prefix_of(ex.prefix_table, c);
  }
  if (at == ex.string_stack) return nullptr;
  *--at = static_cast<uint8_t>(c);
  return at;
}

// Putting bytes out: each goes into out_buf at out_count, and a full
// out_buf goes to the target at once, so that the output leaves in blocks
// of exactly buffer_size bytes. False at a short write.
bool put_out(const expansion& ex, uint16_t& out_count, const uint8_t* bytes, uint32_t length) {
  while (length > 0) {
    const uint32_t piece = std::min<uint32_t>(length, ex.buffer_size - out_count);
    std::memcpy(ex.out_buf + out_count, bytes, piece);
    out_count = static_cast<uint16_t>(out_count + piece);
    bytes += piece;
    length -= piece;
    if (out_count == ex.buffer_size) {
      if (!write_out(ex, out_count)) return false;
      out_count = 0;
    }
  }
  return true;
}

}  // namespace

int16_t expand_plain(const expansion& ex, bit_input& stream) {
  uint16_t out_count = 0;
  uint32_t code_width = first_code_width;
  uint32_t next_code = first_free_code;
  uint32_t max_code = max_code_at(first_code_width);
  bool literal_pending = true;
  uint32_t old_code = 0;
  uint8_t first_byte = 0;
  for (;;) {
    // 1-2. The next code, with 25 bits or more in the bit buffer.
    if (!fill(ex, stream)) return write_before_failure(ex, out_count, expand_read_failed);
    const uint32_t code = peek_code(stream, code_width);
    // 3. The end code: what waits in out_buf goes out.
    if (code == end_code) {
      take_code(stream, code_width);
      return out_count == 0 || write_out(ex, out_count) ? expand_ok : expand_write_failed;
    }
    // 4.
    take_code(stream, code_width);
    // 5. The literal after the start or a clear code: its low eight bits,
    // not looked up, so that a clear code here is the byte 0.
    if (literal_pending) {
      literal_pending = false;
      old_code = code;
      first_byte = static_cast<uint8_t>(code);
      if (!put_out(ex, out_count, &first_byte, 1)) return expand_write_failed;
      continue;
    }
    // 6. The clear code. Neither table is cleared: a valid stream refers
    // only to entries defined since.
    if (code == clear_code) {
      literal_pending = true;
      code_width = first_code_width;
      next_code = first_free_code;
      max_code = max_code_at(first_code_width);
      continue;
    }
    // 7-8. The string, put out first byte first.
    const uint8_t* const string = build_string(ex, code, next_code, old_code, first_byte);
    if (string == nullptr) return write_before_failure(ex, out_count, expand_corrupt);
    first_byte = string[0];
    const auto length = static_cast<uint32_t>(ex.string_stack + string_stack_size - string);
    if (!put_out(ex, out_count, string, length)) return expand_write_failed;
    // 9. The entry next_code: old_code's string followed by this string's
    // first byte. The width grows one code early, when next_code reaches
    // max_code (511, not 512); a full table stays as it is.
    if (next_code <= max_code) {
      set_prefix(ex.prefix_table, next_code, old_code);
      ex.suffix_table[next_code] = first_byte;
      ++next_code;
      if (next_code == max_code && code_width < last_code_width) {
        ++code_width;
        max_code = max_code_at(code_width);
      }
    }
    // 10. The code as read, also when it was at or above next_code.
    old_code = code;
  }
}

}  // namespace lzw
