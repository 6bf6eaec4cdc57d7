// The LZW expander.
//
// The stored stream is one string of bits, read from bit 7 of its first
// byte on; codes follow each other without alignment, most significant bit
// first. Codes 0 to 255 stand for their byte, 256 clears the table, 257 ends
// the stream, and 258 to 16383 are defined one by one while decoding: each
// code after the first defines the string of the code before it followed by
// the first byte of its own string. Codes start 9 bits wide and widen one
// code early, when next_code reaches 2^width - 1, up to 14 bits.
#include "expand/lzw.h"

#include <cstdio>

#include "driver/restore.h"
#include "support/console.h"
#include "support/memory.h"

namespace {

constexpr uint16_t clear_code = 256;
constexpr uint16_t end_code = 257;
constexpr uint16_t first_free_code = 258;
constexpr uint16_t first_code_width = 9;
constexpr uint16_t last_code_width = 14;

// The five blocks, in the order they are obtained.
constexpr uint32_t string_stack_size = 4000;
constexpr uint32_t prefix_table_size = 36082;  // 18041 16-bit entries
constexpr uint32_t suffix_table_size = 18041;
constexpr int32_t largest_buffer = 64000;      // one read or write with a 16-bit count
constexpr int32_t memory_kept_free = 1024;

constexpr uint16_t read_failed = 0xFFFF;

struct expansion {
  dos_handle target;
  uint8_t* string_stack;
  uint8_t* prefix_table;
  uint8_t* suffix_table;
  uint8_t* in_buf;
  uint8_t* out_buf;
  uint16_t buffer_size;
  uint32_t bit_buffer;  // the next stream bits, bit 31 first
  int16_t bit_count;
  uint16_t in_position;
  uint16_t in_length;
  uint16_t out_count;
};

// The two buffers share, in halves, what is free after the tables, less
// 1 KB. A quotient of 0 makes both requests fail.
uint16_t choose_buffer_size() {
  const int32_t quotient = (static_cast<int32_t>(mem_available()) - memory_kept_free) / 2;
  if (quotient < 0 || quotient > largest_buffer) return largest_buffer;
  return static_cast<uint16_t>(quotient);
}

// Asks for all five blocks, even after a refusal, so that the caller can
// release them alike. The tables are cleared: a damaged stream may refer to
// entries that were never defined, and those then read as 0.
bool obtain_blocks(expansion& ex) {
  ex.string_stack = mem_alloc(string_stack_size);
  ex.prefix_table = mem_alloc_zeroed(prefix_table_size);
  ex.suffix_table = mem_alloc_zeroed(suffix_table_size);
  ex.buffer_size = choose_buffer_size();
  ex.in_buf = mem_alloc(ex.buffer_size);
  ex.out_buf = mem_alloc(ex.buffer_size);
  return ex.string_stack && ex.prefix_table && ex.suffix_table && ex.in_buf && ex.out_buf;
}

void release_blocks(expansion& ex) {
  mem_free(ex.string_stack);
  mem_free(ex.prefix_table);
  mem_free(ex.suffix_table);
  mem_free(ex.in_buf);
  mem_free(ex.out_buf);
}

uint16_t prefix_of(const expansion& ex, uint16_t code) {
  return static_cast<uint16_t>(ex.prefix_table[2 * code] | ex.prefix_table[2 * code + 1] << 8);
}

void define_entry(expansion& ex, uint16_t code, uint16_t prefix, uint8_t suffix) {
  ex.prefix_table[2 * code] = static_cast<uint8_t>(prefix);
  ex.prefix_table[2 * code + 1] = static_cast<uint8_t>(prefix >> 8);
  ex.suffix_table[code] = suffix;
}

// Tops the bit buffer up to at least 25 bits, a byte at a time, reading the
// next block of the stream whenever in_buf is used up. False when the read
// fails; a read of nothing counts as a failure too, since no byte can come
// after it.
bool fill_bit_buffer(expansion& ex) {
  while (ex.bit_count <= 24) {
    if (ex.in_position >= ex.in_length) {
      const uint16_t got = read_source(ex.in_buf, ex.buffer_size);
      if (got == read_failed || got == 0 || got > ex.buffer_size) return false;
      ex.in_length = got;
      ex.in_position = 0;
    }
    ex.bit_buffer |= static_cast<uint32_t>(ex.in_buf[ex.in_position++]) << (24 - ex.bit_count);
    ex.bit_count = static_cast<int16_t>(ex.bit_count + 8);
  }
  return true;
}

uint16_t next_code_bits(const expansion& ex, uint16_t width) {
  return static_cast<uint16_t>(ex.bit_buffer >> (32 - width));
}

void drop_code_bits(expansion& ex, uint16_t width) {
  ex.bit_buffer <<= width;
  ex.bit_count = static_cast<int16_t>(ex.bit_count - width);
}

// Writes what waits in out_buf; false when the target takes less.
bool write_out_buf(expansion& ex) {
  uint16_t written = 0;
  dos_write(ex.target, ex.out_buf, ex.out_count, &written);
  const bool whole = written == ex.out_count;
  ex.out_count = 0;
  return whole;
}

// The output leaves in blocks of exactly buffer_size bytes.
bool put_byte(expansion& ex, uint8_t byte) {
  ex.out_buf[ex.out_count++] = byte;
  if (ex.out_count < ex.buffer_size) return true;
  return write_out_buf(ex);
}

[[noreturn]] void string_too_long() {
  std::printf("Error during code expansion\n");
  cursor_show();
  dos_exit(1);
}

// Places the string of code on string_stack, last byte first, and returns
// how many bytes it placed. A code at or above next_code is the string of
// old_code followed by that string's first byte (first_byte, kept from the
// code before). On return first_byte holds the first byte of this string.
// A string that does not fit the stack (in a damaged stream also a chain of
// entries that loops) ends the program before anything of it is written.
uint16_t build_string(expansion& ex, uint16_t code, uint16_t next_code, uint16_t old_code,
                      uint8_t& first_byte) {
  uint16_t depth = 0;
  uint16_t c = code;
  if (code >= next_code) {
    ex.string_stack[depth++] = first_byte;
    c = old_code;
  }
  while (c > 255) {
    if (depth == string_stack_size) string_too_long();
    ex.string_stack[depth++] = ex.suffix_table[c];
    c = prefix_of(ex, c);
  }
  if (depth == string_stack_size) string_too_long();
  first_byte = static_cast<uint8_t>(c);
  ex.string_stack[depth++] = first_byte;
  return depth;
}

bool put_string(expansion& ex, uint16_t depth) {
  while (depth > 0) {
    if (!put_byte(ex, ex.string_stack[--depth])) return false;
  }
  return true;
}

// The decoding loop proper, from the first code to the end code.
int16_t decode_stream(expansion& ex) {
  uint16_t code_width = first_code_width;
  uint16_t next_code = first_free_code;
  uint16_t max_code = (1u << first_code_width) - 1;
  bool literal_pending = true;
  uint16_t old_code = 0;
  uint8_t first_byte = 0;

  for (;;) {
    if (!fill_bit_buffer(ex)) return expand_read_failed;
    const uint16_t code = next_code_bits(ex, code_width);
    if (code == end_code) {
      if (ex.out_count != 0 && !write_out_buf(ex)) return expand_write_failed;
      return expand_ok;
    }
    drop_code_bits(ex, code_width);

    if (literal_pending) {
      // Not looked up: its low eight bits are the byte, so a clear code
      // here writes 0.
      literal_pending = false;
      old_code = code;
      first_byte = static_cast<uint8_t>(code);
      if (!put_byte(ex, first_byte)) return expand_write_failed;
      continue;
    }
    if (code == clear_code) {
      literal_pending = true;
      code_width = first_code_width;
      next_code = first_free_code;
      max_code = (1u << first_code_width) - 1;
      continue;
    }

    const uint16_t depth = build_string(ex, code, next_code, old_code, first_byte);
    if (!put_string(ex, depth)) return expand_write_failed;

    if (next_code <= max_code) {
      define_entry(ex, next_code, old_code, first_byte);
      ++next_code;
      if (next_code == max_code && code_width < last_code_width) {
        ++code_width;
        max_code = static_cast<uint16_t>((1u << code_width) - 1);
      }
    }
    old_code = code;
  }
}

}  // namespace

// Expands the current entry's compressed stream, read through read_source
// in blocks of buffer_size bytes, into handle, written in blocks of exactly
// buffer_size bytes and the rest at the end code. Returns expand_ok,
// expand_no_memory (nothing read or written), expand_write_failed (a write
// came up short) or expand_read_failed (read_source failed; nothing beyond
// the bytes read is used, and what waits in out_buf is not written). All
// five blocks are released on every return. A string longer than the
// 4000-byte stack ends the program with status 1.
int16_t lzw_expand(dos_handle handle) {
  expansion ex{};
  ex.target = handle;
  if (!obtain_blocks(ex)) {
    release_blocks(ex);
    return expand_no_memory;
  }
  ex.in_position = ex.buffer_size;
  ex.in_length = ex.buffer_size;
  const int16_t result = decode_stream(ex);
  release_blocks(ex);
  return result;
}
