// The LZW expander.
//
// The stored stream is one string of bits, read from bit 7 of its first
// byte on; codes follow each other without alignment, most significant bit
// first. Codes 0 to 255 stand for their byte, 256 clears the table, 257 ends
// the stream, and 258 to 16383 are defined one by one while decoding: each
// code after the first defines the string of the code before it followed by
// the first byte of its own string. Codes start 9 bits wide and widen one
// code early, when next_code reaches 2^width - 1, up to 14 bits.
//
// How it goes fast. The decoding is that of the table walk: prefix_table
// and suffix_table hold every entry as the format defines it, and a string
// is the walk from its code down its prefixes. Beside them each entry keeps
// its string's length and first byte, and where in the recent output the
// string was last written: a string is then one copy from there, and its
// length is known before a byte of it is written (so the 4000-byte limit
// is checked first). Output goes into a window of recent output and from
// there to out_buf, in blocks of exactly buffer_size. Only strings that the
// walk alone can tell take the walk: entries of a damaged stream whose
// chains run through entries of an earlier table, or through a code that
// was taken as a literal, and strings that have left the window.
//
// Reads and writes are the ones the plain walk makes: a read only when the
// bit buffer and in_buf together hold fewer than 25 bits, in_buf taken up
// to its last byte first; a write each time buffer_size bytes have come
// out. So the reads stop where the plain walk stops, 25 bits into the end
// code, and never ask for a disk beyond the last one.
#include "expand/lzw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/restore.h"
#include "support/console.h"
#include "support/memory.h"

namespace {

constexpr uint16_t clear_code = 256;
constexpr uint16_t end_code = 257;
constexpr uint16_t first_free_code = 258;
constexpr uint16_t table_entries = 16384;
constexpr uint16_t first_code_width = 9;
constexpr uint16_t last_code_width = 14;

// The five blocks, in the order they are obtained.
constexpr uint32_t string_stack_size = 4000;
constexpr uint32_t prefix_table_size = 36082;  // 18041 16-bit entries
constexpr uint32_t suffix_table_size = 18041;
constexpr int32_t largest_buffer = 64000;      // one read or write with a 16-bit count
constexpr int32_t memory_kept_free = 1024;

constexpr uint16_t read_failed = 0xFFFF;
// The bit buffer holds at least this many bits whenever a code is taken.
constexpr int look_ahead_bits = 25;

// The window of recent output. Its first 256 bytes hold the byte values,
// the strings of codes 0 to 255. When the output passes window_limit, the
// last window_kept bytes move down behind them; the slack above the limit
// takes two of the longest strings (the loop looks at the limit every
// second code) and the overrun of 16-byte copies.
constexpr int32_t byte_strings = 256;
constexpr int32_t window_limit = 1 << 18;
constexpr int32_t window_kept = 1 << 17;
constexpr int32_t window_size = window_limit + 2 * (string_stack_size + 1) + 64;

// What a table entry keeps beside its prefix and suffix, in one word:
//   bits 0-31   where in the window its string was last written, or -1
//               (never written, or out of the window)
//   bits 32-47  the length of its string, 0 when only the walk can tell it
//   bits 48-55  the first byte of its string
//   bit 56      set when the string is that byte repeated (a fill will do)
// An entry whose place is known is one that the copy may take.
using entry_word = uint64_t;
constexpr entry_word walk_only = 0xFFFFFFFF;

constexpr entry_word make_entry(int32_t offset, uint32_t length, uint8_t first) {
  return static_cast<uint32_t>(offset) | uint64_t{length} << 32 | uint64_t{first} << 48;
}
constexpr int32_t entry_offset(entry_word e) { return static_cast<int32_t>(static_cast<uint32_t>(e)); }
constexpr uint32_t entry_length(entry_word e) { return static_cast<uint32_t>(e >> 32) & 0xFFFF; }
constexpr uint8_t entry_first(entry_word e) { return static_cast<uint8_t>(e >> 48); }
constexpr entry_word run_of_one_byte = uint64_t{1} << 56;
// The entry for e's string and one byte more, the string written at offset.
constexpr entry_word one_longer(entry_word e, int32_t offset) {
  return ((e >> 32) + 1) << 32 | static_cast<uint32_t>(offset);
}

struct expansion {
  dos_handle target;
  uint8_t* string_stack;
  uint8_t* prefix_table;
  uint8_t* suffix_table;
  uint8_t* in_buf;
  uint8_t* out_buf;
  uint16_t buffer_size;
  // Host memory for speed alone, not part of the program's DOS memory.
  std::unique_ptr<uint8_t[]> window;
  std::unique_ptr<entry_word[]> entries;
};

enum class step : uint8_t { next_code, ended, source_failed, write_failed };

// The whole state of the decoding. The loop keeps it in locals while it
// takes the fast way and hands it over here to the helpers off it.
struct decoder {
  // The stream: bits at the top of a 64-bit buffer, and what is left of
  // in_buf.
  uint64_t bits = 0;
  int count = 0;
  const uint8_t* in_next = nullptr;
  const uint8_t* in_end = nullptr;
  // The table. next_code is 0 while a literal is due (the code after the
  // start and after each clear code), so that no code is looked up then.
  uint32_t code_width = first_code_width;
  uint32_t next_code = 0;
  uint32_t widen_at = (1u << first_code_width) - 1;  // 0 at the last width
  uint32_t old_code = 0;
  int32_t old_offset = 0;          // where old_code's string was written
  entry_word old_entry = walk_only;  // what the next entry will be
  // The output in the window: its end, the part not yet written, and the
  // end at which a block is due or the window is full.
  int32_t out_end = byte_strings;
  int32_t block_start = byte_strings;
  int32_t check_at = byte_strings;
  step status = step::next_code;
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

void prepare_window(expansion& ex) {
  ex.window = std::make_unique_for_overwrite<uint8_t[]>(window_size);
  ex.entries = std::make_unique<entry_word[]>(table_entries);
  for (int32_t byte = 0; byte < byte_strings; ++byte) {
    ex.window[byte] = static_cast<uint8_t>(byte);
    ex.entries[byte] = make_entry(byte, 1, static_cast<uint8_t>(byte)) | run_of_one_byte;
  }
  for (uint32_t code = byte_strings; code < table_entries; ++code) ex.entries[code] = walk_only;
}

// prefix_table entries are 16-bit words.
uint16_t prefix_of(const uint8_t* prefix_table, uint32_t code) {
  uint16_t prefix;
  std::memcpy(&prefix, prefix_table + 2 * code, sizeof prefix);
  return prefix;
}

void set_prefix(uint8_t* prefix_table, uint32_t code, uint32_t prefix) {
  const auto word = static_cast<uint16_t>(prefix);
  std::memcpy(prefix_table + 2 * code, &word, sizeof word);
}

[[noreturn]] void string_too_long() {
  std::printf("Error during code expansion\n");
  cursor_show();
  dos_exit(1);
}

// Tops the bit buffer up to at least 25 bits from in_buf, a byte at a time,
// reading the next block of the stream only once in_buf is used up. A read
// that fails, or that gives nothing (no byte can come after it), fails the
// expansion.
[[gnu::noinline]] void top_up_slowly(expansion& ex, decoder& d) {
  while (d.count < look_ahead_bits) {
    while (d.in_next < d.in_end && d.count <= 56) {
      d.bits |= static_cast<uint64_t>(*d.in_next++) << (56 - d.count);
      d.count += 8;
    }
    if (d.count >= look_ahead_bits) return;
    const uint16_t got = read_source(ex.in_buf, ex.buffer_size);
    if (got == read_failed || got == 0 || got > ex.buffer_size) {
      d.status = step::source_failed;
      return;
    }
    d.in_next = ex.in_buf;
    d.in_end = ex.in_buf + got;
  }
}

void write_block(expansion& ex, decoder& d, uint16_t count) {
  std::memcpy(ex.out_buf, &ex.window[d.block_start], count);
  uint16_t written = 0;
  dos_write(ex.target, ex.out_buf, count, &written);
  if (written != count) d.status = step::write_failed;
  d.block_start += count;
}

// Moves the recent output down behind the byte strings; places that fall
// out of the window are forgotten.
void slide_window(expansion& ex, decoder& d) {
  const int32_t shift = d.out_end - window_kept - byte_strings;
  std::memmove(&ex.window[byte_strings], &ex.window[d.out_end - window_kept], window_kept);
  // An entry keeps its length: the walk will write its string anew.
  auto moved = [shift](entry_word e) {
    const int32_t offset = entry_offset(e);
    if (offset < byte_strings) return e;
    const int32_t now = offset - shift >= byte_strings ? offset - shift : -1;
    return (e & ~uint64_t{0xFFFFFFFF}) | static_cast<uint32_t>(now);
  };
  for (uint32_t code = first_free_code; code < table_entries; ++code) ex.entries[code] = moved(ex.entries[code]);
  d.old_entry = moved(d.old_entry);
  d.old_offset -= shift;  // the last string always stays
  d.out_end -= shift;
  d.block_start -= shift;
}

// Every full block goes to the target through out_buf, the window moves
// on when it is full, and check_at says when to come back.
[[gnu::noinline]] void pass_output_on(expansion& ex, decoder& d) {
  while (d.out_end - d.block_start >= ex.buffer_size && d.status == step::next_code)
    write_block(ex, d, ex.buffer_size);
  if (d.out_end > window_limit) slide_window(ex, d);
  d.check_at = std::min(d.block_start + ex.buffer_size, window_limit + 1);
}

// Copies a string that lies earlier in the window, in 16-byte pieces: it
// may read and write up to 15 bytes past the string's end. A long run of
// one byte is a fill.
inline void copy_string(uint8_t* to, const uint8_t* from, uint32_t length, entry_word e) {
  if (length > 32) {
    if (e & run_of_one_byte) {
      std::memset(to, entry_first(e), length);
    } else {
      std::memcpy(to, from, length);
    }
    return;
  }
  uint8_t piece[16];
  std::memcpy(piece, from, 16);
  std::memcpy(to, piece, 16);
  if (length > 16) {
    std::memcpy(piece, from + 16, 16);
    std::memcpy(to + 16, piece, 16);
  }
}

// The walk, as the format defines a string: code's suffix, then its
// prefix's, down to a byte, placed last byte first on string_stack. A code
// at or above next_code stands for old_code's string followed by that
// string's first byte. Returns how many bytes it placed; a string that does
// not fit the stack (in a damaged stream also a chain of entries that
// loops) ends the program before anything of it is written.
uint32_t walk_string(expansion& ex, const decoder& d, uint32_t code) {
  uint32_t depth = 0;
  uint32_t c = code;
  if (code >= d.next_code) {
    ex.string_stack[depth++] = ex.window[d.old_offset];
    c = d.old_code;
  }
  while (c > 255) {
    if (depth == string_stack_size) string_too_long();
    ex.string_stack[depth++] = ex.suffix_table[c];
    c = prefix_of(ex.prefix_table, c);
  }
  if (depth == string_stack_size) string_too_long();
  ex.string_stack[depth++] = static_cast<uint8_t>(c);
  return depth;
}

// The entry next_code: old_code's string followed by suffix, the first
// byte of the string just written. Its place and length are known when
// old_code's are (old_entry).
[[gnu::always_inline]] inline void define_entry(uint8_t* prefix_table, uint8_t* suffix_table, entry_word* entries,
                                                uint8_t suffix, uint32_t old_code, entry_word old_entry,
                                                uint32_t& next_code, uint32_t& code_width, uint32_t& widen_at) {
  set_prefix(prefix_table, next_code, old_code);
  suffix_table[next_code] = suffix;
  entries[next_code] = suffix == entry_first(old_entry) ? old_entry : old_entry & ~run_of_one_byte;
  if (++next_code == widen_at) {
    ++code_width;
    widen_at = code_width < last_code_width ? (1u << code_width) - 1 : 0;
  }
}

void take_bits(decoder& d) {
  d.bits <<= d.code_width;
  d.count -= static_cast<int>(d.code_width);
}

// Every code that the copy does not take: the end code, the literal after
// the start or a clear code, the clear code, a code at or above next_code,
// and strings that only the walk can tell or that have left the window.
[[gnu::noinline]] void slow_code(expansion& ex, decoder& d, uint32_t code) {
  uint8_t* const window = ex.window.get();
  if (code == end_code) {
    if (d.out_end != d.block_start) write_block(ex, d, static_cast<uint16_t>(d.out_end - d.block_start));
    if (d.status == step::next_code) d.status = step::ended;
    return;
  }
  take_bits(d);
  const int32_t string_offset = d.out_end;
  if (d.next_code == 0) {
    // The literal: not looked up, its low eight bits are the byte, so a
    // clear code here writes 0.
    window[d.out_end++] = static_cast<uint8_t>(code);
    d.next_code = first_free_code;
    d.old_code = code;
    d.old_offset = string_offset;
    d.old_entry = code < byte_strings ? one_longer(ex.entries[code], string_offset) : walk_only;
    return;
  }
  if (code == clear_code) {
    d.code_width = first_code_width;
    d.next_code = 0;
    d.widen_at = (1u << first_code_width) - 1;
    return;
  }

  uint32_t length = 0;
  if (code >= d.next_code && entry_length(d.old_entry) != 0) {
    // old_code's string, written just before, and its first byte.
    const uint32_t old_length = entry_length(d.old_entry) - 1;
    length = old_length + 1;
    if (length > string_stack_size) string_too_long();
    copy_string(&window[string_offset], &window[d.old_offset], old_length, d.old_entry);
    window[string_offset + old_length] = window[d.old_offset];
  } else {
    length = walk_string(ex, d, code);
    for (uint32_t i = 0; i < length; ++i) window[string_offset + i] = ex.string_stack[length - 1 - i];
    entry_word& e = ex.entries[code];
    if (code < d.next_code && entry_length(e) != 0) e = make_entry(string_offset, length, window[string_offset]);
  }
  d.out_end += static_cast<int32_t>(length);
  if (d.next_code < table_entries)
    define_entry(ex.prefix_table, ex.suffix_table, ex.entries.get(), window[string_offset], d.old_code, d.old_entry,
                 d.next_code, d.code_width, d.widen_at);
  const entry_word e = ex.entries[code];
  d.old_entry = code < d.next_code && entry_length(e) != 0 ? one_longer(e, string_offset) : walk_only;
  d.old_code = code;
  d.old_offset = string_offset;
}

// The decoding loop proper, from the first code to the end code. The
// state that every code changes lives in locals, where the byte stores into
// the window cannot reach it, and is parked in a decoder for the helpers.
// (GCC would otherwise pack neighbouring locals into vector registers, to
// park them at once, and pay for it on every code.)
[[gnu::optimize("no-tree-slp-vectorize")]] int16_t decode_stream(expansion& ex) {
  uint8_t* const window = ex.window.get();
  entry_word* const entries = ex.entries.get();
  uint8_t* const prefix_table = ex.prefix_table;
  uint8_t* const suffix_table = ex.suffix_table;
  decoder parked;
  pass_output_on(ex, parked);

  uint64_t bits = parked.bits;
  int count = parked.count;
  const uint8_t* in_next = parked.in_next;
  const uint8_t* in_end = parked.in_end;
  uint32_t code_width = parked.code_width;
  uint32_t next_code = parked.next_code;
  uint32_t widen_at = parked.widen_at;
  uint32_t old_code = parked.old_code;
  int32_t old_offset = parked.old_offset;
  entry_word old_entry = parked.old_entry;
  int32_t out_end = parked.out_end;
  int32_t check_at = parked.check_at;
  auto park = [&] {
    parked.bits = bits;
    parked.count = count;
    parked.in_next = in_next;
    parked.in_end = in_end;
    parked.code_width = code_width;
    parked.next_code = next_code;
    parked.widen_at = widen_at;
    parked.old_code = old_code;
    parked.old_offset = old_offset;
    parked.old_entry = old_entry;
    parked.out_end = out_end;
  };
  auto resume = [&] {
    bits = parked.bits;
    count = parked.count;
    in_next = parked.in_next;
    in_end = parked.in_end;
    code_width = parked.code_width;
    next_code = parked.next_code;
    widen_at = parked.widen_at;
    old_code = parked.old_code;
    old_offset = parked.old_offset;
    old_entry = parked.old_entry;
    out_end = parked.out_end;
    check_at = parked.check_at;
  };

  // One code the fast way: an entry whose string lies in the window, one
  // copy. False when the code needs slow_code.
  auto copy_code = [&]() __attribute__((always_inline)) {
    const auto code = static_cast<uint32_t>(bits >> (64 - code_width));
    const entry_word e = entries[code];
    if (code >= next_code || entry_offset(e) < 0) return false;
    const uint32_t length = entry_length(e);
    if (length > 16 && length > string_stack_size) return false;
    bits <<= code_width;
    count -= static_cast<int>(code_width);
    copy_string(&window[out_end], &window[entry_offset(e)], length, e);
    // The string is here now too, nearer the end of the window; the byte
    // strings stay where they are.
    entries[code] = (e & ~uint64_t{0xFFFFFFFF}) |
                    static_cast<uint32_t>(code < byte_strings ? entry_offset(e) : out_end);
    if (next_code < table_entries)
      define_entry(prefix_table, suffix_table, entries, entry_first(e), old_code, old_entry, next_code, code_width,
                   widen_at);
    old_entry = one_longer(e, out_end);
    old_code = code;
    old_offset = out_end;
    out_end += static_cast<int32_t>(length);
    return true;
  };

  for (;;) {
    // Full blocks go out before anything more is read, and before a string
    // that is too long ends the program.
    if (out_end >= check_at) {
      park();
      pass_output_on(ex, parked);
      resume();
      if (parked.status == step::write_failed) return expand_write_failed;
    }
    if (in_end - in_next >= 8) {
      // Eight bytes at once (what does not fit stays in in_buf): enough
      // for two codes.
      uint64_t word;
      std::memcpy(&word, in_next, sizeof word);
      bits |= __builtin_bswap64(word) >> count;
      in_next += (63 - count) >> 3;
      count |= 56;
      if (copy_code() && copy_code()) continue;
      if (out_end >= check_at) continue;
    } else if (count < look_ahead_bits) {
      park();
      top_up_slowly(ex, parked);
      resume();
      if (parked.status == step::source_failed) return expand_read_failed;
      if (copy_code()) continue;
    } else if (copy_code()) {
      continue;
    }
    park();
    slow_code(ex, parked, static_cast<uint32_t>(bits >> (64 - code_width)));
    resume();
    if (parked.status == step::ended) return expand_ok;
    if (parked.status == step::write_failed) return expand_write_failed;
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
  prepare_window(ex);
  const int16_t result = decode_stream(ex);
  release_blocks(ex);
  return result;
}
