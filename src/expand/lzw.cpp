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
// The plain way is the walk: prefix_table and suffix_table hold every
// entry, and a code's string is the walk from the code down its prefixes,
// built on string_stack and then put out.
//
// The fast way, taken when a sixth block can be had after the five, keeps
// one word per entry there (entry_word below): prefix and suffix, the
// string's length and first byte, whether it is known to be one byte
// repeated, and a place in the output where it lies. A string's size is
// known before a byte of it is written, and the string goes straight into
// out_buf: a copy from where it lies further back in out_buf, a fill for a
// run of one byte, or the walk written from the string's end. A code below 256 is one
// store, and every definition one store of a word. out_buf is also the
// window of recent output: after a block has gone to the target its bytes
// stay until the next block overwrites them.
//
// A seventh block, the window, is taken after the sixth when it can be
// had: a ring of the last window_size bytes that went to the target, each
// full block copied in as it is written while the table is full. A string
// whose last place has left out_buf but not the window is copied from
// there, which a table that stays full (strings put out long ago) needs
// most; while the table fills, strings lie near and runs are common, and
// the copy would cost more than it gives. Without the window, strings that
// have left out_buf take the walk.
//
// Reads and writes are the ones the walk makes: a read only when the bit
// buffer and in_buf together hold fewer than 25 bits, in_buf taken to its
// last byte first; a write of out_buf each time it is full, and the rest at
// the end code, or when the stream fails (a read that fails, a string
// longer than the stack), so that the caller has everything expanded
// before the damage. So the reads stop where the walk stops, 25 bits into
// the end code, and never ask for a disk beyond the last one.
#include "expand/lzw.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "driver/restore.h"
#include "support/memory.h"

namespace {

constexpr uint32_t clear_code = 256;
constexpr uint32_t end_code = 257;
constexpr uint32_t first_free_code = 258;
constexpr uint32_t table_entries = 16384;
constexpr uint32_t first_code_width = 9;
constexpr uint32_t last_code_width = 14;

// The five blocks, in the order they are obtained.
constexpr uint32_t string_stack_size = 4000;
constexpr uint32_t prefix_table_size = 36082;  // 18041 16-bit entries
constexpr uint32_t suffix_table_size = 18041;
constexpr int32_t largest_buffer = 64000;      // one read or write with a 16-bit count
constexpr int32_t memory_kept_free = 1024;

constexpr uint16_t read_failed = 0xFFFF;
// The bit buffer holds at least this many bits whenever a code is taken.
constexpr int look_ahead_bits = 25;

// What the sixth block keeps for an entry, one word per code:
//   bits 0-20   its place: where in the file's output its string lies,
//               counted from the first byte modulo 2^21 (unused for
//               strings of two bytes, which the word holds whole): where
//               it was defined, or put out later (every time once the
//               table is full; while it fills, by the slow way and for
//               strings of over 16 bytes)
//   bits 21-32  the length of its string, 1 to 4001; 0 when only the walk
//               can tell the string (entries of a damaged stream whose
//               chain runs through a code taken as a literal or through an
//               entry not yet defined)
//   bit 33      set when the string without its suffix is known to be its
//               first byte repeated: the string is a run when the suffix
//               is that byte (a hint for a fill; a run left unmarked is
//               copied)
//   bits 34-47  its prefix, the code of the string without its last byte
//   bits 48-55  the first byte of its string
//   bits 56-63  its suffix, the last byte
// Defining an entry writes the word that the code before prepared (next):
// that code's string one byte longer at its place, with that code as the
// prefix, since the new string is that string followed by the first byte
// of the string put out right after it; the suffix comes last. Codes 0
// to 255 hold their byte (first byte and suffix), length 1.
using entry_word = uint64_t;
constexpr int place_bits = 21;
constexpr uint32_t place_mask = (uint32_t{1} << place_bits) - 1;
constexpr entry_word walk_only = 0;
constexpr entry_word one_byte_longer = uint64_t{1} << place_bits;
constexpr entry_word run_before_suffix = uint64_t{1} << 33;
constexpr int prefix_shift = 34;
constexpr entry_word length_and_first = uint64_t{0xFFF} << place_bits | uint64_t{0xFF} << 48;
constexpr uint32_t entry_table_size = table_entries * sizeof(entry_word);

constexpr uint32_t entry_place(entry_word e) { return static_cast<uint32_t>(e) & place_mask; }
constexpr uint32_t entry_length(entry_word e) { return static_cast<uint32_t>(e >> place_bits) & 0xFFF; }
constexpr uint32_t entry_prefix(entry_word e) { return static_cast<uint32_t>(e >> prefix_shift) & 0x3FFF; }
constexpr uint8_t entry_first(entry_word e) { return static_cast<uint8_t>(e >> 48); }
constexpr uint8_t entry_suffix(entry_word e) { return static_cast<uint8_t>(e >> 56); }
// The first byte and the suffix as they lie in memory, the string of a
// two-byte entry.
constexpr uint16_t entry_ends(entry_word e) { return static_cast<uint16_t>(e >> 48); }
constexpr bool entry_is_run(entry_word e) { return (e & run_before_suffix) && entry_suffix(e) == entry_first(e); }
constexpr entry_word placed_at(entry_word e, uint32_t place) { return (e & ~entry_word{place_mask}) | (place & place_mask); }
constexpr entry_word with_suffix(entry_word e, uint8_t suffix) { return e | uint64_t{suffix} << 56; }

// What the next definition writes after code's string (entry e) was put
// out at place: that string one byte longer with code as the prefix, no
// suffix yet, and no run mark. The fast way uses it as it is while the
// table fills: the mark only chooses a fill over a copy, so a run left
// unmarked is still put out right, and the test for it would cost every
// code.
constexpr entry_word next_word_unmarked(entry_word e, uint32_t code, uint32_t place) {
  return ((e & length_and_first) | uint64_t{code} << prefix_shift | (place & place_mask)) + one_byte_longer;
}

// The same, marked as a run when e's whole string is one byte repeated
// (kept without a branch: mixed data would mispredict it).
constexpr entry_word next_word(entry_word e, uint32_t code, uint32_t place) {
  const uint64_t same_ends = entry_first(e) == entry_suffix(e);
  return next_word_unmarked(e, code, place) | (e & run_before_suffix & (0 - same_ends));
}

// The same after the entry being defined, whose string is the string
// before it followed by that string's first byte: its ends are the same.
constexpr entry_word next_word_after_own(entry_word e, uint32_t code, uint32_t place) {
  return next_word_unmarked(e, code, place) | (e & run_before_suffix);
}

constexpr entry_word byte_word(uint32_t byte) {
  return one_byte_longer | run_before_suffix | uint64_t{byte} << 48 | uint64_t{byte} << 56;
}

// The same after a byte: two bytes, the byte repeated so far, with the
// byte as the prefix (the place of a two-byte string is not needed).
constexpr entry_word next_word_after_byte(uint32_t byte) {
  return byte * (uint64_t{1} << prefix_shift | uint64_t{1} << 48) + (2 * one_byte_longer | run_before_suffix);
}

// The same for every byte, looked up where three bytes go at once.
constexpr auto words_after_byte = [] {
  std::array<entry_word, 256> words{};
  for (uint32_t byte = 0; byte < 256; ++byte) words[byte] = next_word_after_byte(byte);
  return words;
}();

// Short strings are copied in 16-byte pieces, which may write up to 15
// bytes past their end: the fast way keeps that much room in out_buf, and
// the 16 bytes just after the end of the output are not taken as a source.
constexpr uint32_t copy_overrun = 15;
constexpr uint32_t copy_margin = 16;
// Three codes of up to 16 bytes each follow every refill of the fast way.
constexpr uint32_t room_for_three = 48;

// Places count modulo 2^21. Every 2^20 bytes of output, the entries whose
// place has left out_buf and the window (the reach, at most 64000 + 2^18
// bytes) are given one just beyond the reach, so that no place ever comes
// round to look recent: the next sweep comes at most 2^20 + 2 * 64000
// bytes later, and until then every place, within reach or given one
// beyond it, stays less than the reach plus that far back, below 2^21.
constexpr uint32_t sweep_interval = uint32_t{1} << 20;

// The window's sizes, the larger tried first; a power of two, so that a
// byte's place in the ring is its place in the output masked.
constexpr uint32_t window_sizes[] = {uint32_t{1} << 18, uint32_t{1} << 17};

struct expansion {
  dos_handle target;
  uint8_t* string_stack;
  uint8_t* prefix_table;
  uint8_t* suffix_table;
  uint8_t* in_buf;
  uint8_t* out_buf;
  uint16_t buffer_size;
  uint8_t* entry_block;  // the sixth block, or null
  entry_word* entries;   // its words
  uint8_t* window;       // the seventh block (and copy_margin bytes more), or null
  uint32_t window_size;  // 0 without it
};

enum class step : uint8_t { next_code, ended, source_failed, write_failed, corrupt };

// The state of the decoding between codes.
struct decoder {
  // The stream: the next bits at the top of a 64-bit buffer, and what is
  // left of in_buf.
  uint64_t bits = 0;
  int count = 0;
  const uint8_t* in_next = nullptr;
  const uint8_t* in_end = nullptr;
  // The table. next_code is 0 while a literal is due (the code after the
  // start or a clear code), so that no code passes for a defined entry.
  uint32_t code_width = first_code_width;
  uint32_t next_code = 0;
  uint32_t widen_at = (1u << first_code_width) - 1;
  uint32_t old_code = 0;  // the plain way's; the fast way keeps it in old_next
  uint8_t first_byte = 0;
  // The fast way: the word that the next definition writes, walk_only
  // when only the walk can tell that entry.
  entry_word old_next = walk_only;
  // The output: the next byte's place in out_buf, and the place in the
  // file's output of out_buf's first byte.
  uint8_t* out = nullptr;
  uint32_t origin = 0;
  // How many bytes before out_buf's first byte the window holds: the
  // blocks copied in since the table was last not full, at most its size.
  uint32_t window_reach = 0;
  uint32_t next_sweep = sweep_interval;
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

// The sixth block, after the five and only for speed: without it the
// expansion takes the plain way, with the same reads and writes. Entries
// not yet defined read as 0, as in the plain tables. The short copy from a
// word reads 16 bytes from its seventh byte on, so the block has that
// margin after the last word.
void obtain_entry_table(expansion& ex) {
  ex.entry_block = mem_alloc(entry_table_size + copy_margin);
  if (ex.entry_block == nullptr) return;
  for (uint32_t code = 0; code < table_entries; ++code) {
    const entry_word word = code < clear_code ? byte_word(code) : walk_only;
    ::new (ex.entry_block + code * sizeof(entry_word)) entry_word(word);
  }
  ex.entries = std::launder(reinterpret_cast<entry_word*>(ex.entry_block));
}

// The window, after the sixth block and only for speed: tried in the
// sizes above, and without it strings that have left out_buf take the walk.
// Its bytes are read only where a block has been copied in (the margin
// past its end and the bytes past a string's end only by copy_in_pieces,
// whose overrun is overwritten).
void obtain_window(expansion& ex) {
  if (ex.entries == nullptr) return;
  for (const uint32_t size : window_sizes) {
    ex.window = mem_alloc(size + copy_margin);
    if (ex.window != nullptr) {
      ex.window_size = size;
      return;
    }
  }
}

void release_blocks(expansion& ex) {
  mem_free(ex.string_stack);
  mem_free(ex.prefix_table);
  mem_free(ex.suffix_table);
  mem_free(ex.in_buf);
  mem_free(ex.out_buf);
  mem_free(ex.entry_block);
  mem_free(ex.window);
}

// prefix_table entries are 16-bit words.
uint32_t plain_prefix(const uint8_t* prefix_table, uint32_t code) {
  uint16_t prefix;
  std::memcpy(&prefix, prefix_table + 2 * code, sizeof prefix);
  return prefix;
}

void set_plain_prefix(uint8_t* prefix_table, uint32_t code, uint32_t prefix) {
  const auto word = static_cast<uint16_t>(prefix);
  std::memcpy(prefix_table + 2 * code, &word, sizeof word);
}

// Suffix and prefix of an entry, from wherever the way taken keeps them.
uint8_t suffix_of(const expansion& ex, uint32_t code) {
  return ex.entries != nullptr ? entry_suffix(ex.entries[code]) : ex.suffix_table[code];
}

uint32_t prefix_of(const expansion& ex, uint32_t code) {
  return ex.entries != nullptr ? entry_prefix(ex.entries[code]) : plain_prefix(ex.prefix_table, code);
}

// The code decoded last: the fast way keeps it as the prefix of the entry
// it will define next (and an unknown entry keeps it there too).
uint32_t last_code(const expansion& ex, const decoder& d) {
  return ex.entries != nullptr ? entry_prefix(d.old_next) : d.old_code;
}

uint32_t peek_code(const decoder& d) { return static_cast<uint32_t>(d.bits >> (64 - d.code_width)); }

void take_code(decoder& d) {
  d.bits <<= d.code_width;
  d.count -= static_cast<int>(d.code_width);
}

// The place in the file's output of the next byte put out.
uint32_t place_now(const decoder& d, const uint8_t* out_buf) {
  return d.origin + static_cast<uint32_t>(d.out - out_buf);
}

// Where the earlier output lies: out_buf, holding this block before out
// and the block before from out on, and the window (null when there is
// none) holding the last window_reach bytes written, each at its place
// masked.
struct output_view {
  const uint8_t* out_buf;
  uint32_t buffer_size;
  const uint8_t* window;
  uint32_t window_size;
  uint32_t window_reach;
};

// Where a string of length bytes put out at place, back bytes before out,
// still lies whole, or null. In out_buf bytes of the block before lie from
// out on, less the margin that a short copy may have overrun, and a string
// must not run past out_buf's end there; nor, in the window, past its end.
// A string that runs into this block from the one before is not taken.
const uint8_t* earlier_copy(const output_view& v, const uint8_t* out, uint32_t place, uint32_t back,
                            uint32_t length) {
  const auto filled = static_cast<uint32_t>(out - v.out_buf);
  if (back <= filled) return out - back;
  const uint32_t before_block = back - filled;
  if (before_block < length) return nullptr;
  if (back <= v.buffer_size - copy_margin) return out + (v.buffer_size - back);
  if (before_block <= v.window_reach) {
    const uint32_t at = place & (v.window_size - 1);
    if (at + length <= v.window_size) return v.window + at;
  }
  return nullptr;
}

output_view view_of(const expansion& ex, const decoder& d) {
  return {ex.out_buf, ex.buffer_size, ex.window, ex.window_size, d.window_reach};
}

// Tops the bit buffer up to at least 25 bits from in_buf, a byte at a time,
// reading the next block of the stream only once in_buf is used up. A read
// that fails, or that gives nothing (no byte can come after it), fails the
// expansion.
[[gnu::noinline]] void top_up(const expansion& ex, decoder& d) {
  while (d.count < look_ahead_bits) {
    while (d.in_next < d.in_end && d.count < 56) {
      d.bits |= static_cast<uint64_t>(*d.in_next++) << (56 - d.count);
      d.count += 8;
    }
    if (d.count >= look_ahead_bits) break;
    const uint16_t got = read_source(ex.in_buf, ex.buffer_size);
    if (got == read_failed || got == 0 || got > ex.buffer_size) {
      d.status = step::source_failed;
      break;
    }
    d.in_next = ex.in_buf;
    d.in_end = ex.in_buf + got;
  }
}

// Gives every entry whose place has left out_buf one far back. Entries
// from next_code on are not swept: none is read before its definition
// writes it whole.
void sweep_places(const expansion& ex, decoder& d) {
  const uint32_t now = place_now(d, ex.out_buf);
  const uint32_t reach = ex.buffer_size + ex.window_size;
  auto swept = [&](entry_word e) {
    const uint32_t back = (now - entry_place(e)) & place_mask;
    return entry_length(e) > 2 && back > reach ? placed_at(e, now - (reach + 1)) : e;
  };
  for (uint32_t code = first_free_code; code < d.next_code; ++code) ex.entries[code] = swept(ex.entries[code]);
  d.old_next = swept(d.old_next);
}

// Copies the full out_buf into the window at its place, in two pieces
// where the ring comes round.
void keep_in_window(const expansion& ex, uint32_t origin) {
  const uint32_t at = origin & (ex.window_size - 1);
  const uint32_t first_piece = std::min(uint32_t{ex.buffer_size}, ex.window_size - at);
  std::memcpy(ex.window + at, ex.out_buf, first_piece);
  std::memcpy(ex.window, ex.out_buf + first_piece, ex.buffer_size - first_piece);
}

// Writes the full out_buf to the target; a short write fails the expansion.
void write_full_block(const expansion& ex, decoder& d) {
  uint16_t written = 0;
  dos_write(ex.target, ex.out_buf, ex.buffer_size, &written);
  if (written != ex.buffer_size) d.status = step::write_failed;
  if (ex.window != nullptr && d.next_code == table_entries) {
    keep_in_window(ex, d.origin);
    d.window_reach = std::min(d.window_reach + ex.buffer_size, ex.window_size);
  } else {
    d.window_reach = 0;
  }
  d.out = ex.out_buf;
  d.origin += ex.buffer_size;
  if (ex.entries != nullptr && static_cast<int32_t>(d.origin - d.next_sweep) >= 0) {
    sweep_places(ex, d);
    d.next_sweep += sweep_interval;
  }
}

// Puts a string out byte for byte as the format does, out_buf going to the
// target each time it is full; stops at a short write.
void put_out(const expansion& ex, decoder& d, const uint8_t* string, uint32_t length) {
  uint8_t* const out_end = ex.out_buf + ex.buffer_size;
  while (length > 0 && d.status == step::next_code) {
    const uint32_t piece = std::min(length, static_cast<uint32_t>(out_end - d.out));
    std::memcpy(d.out, string, piece);
    d.out += piece;
    string += piece;
    length -= piece;
    if (d.out == out_end) write_full_block(ex, d);
  }
}

// The word of a code at or above next_code, old_code's string followed by
// its first byte, from the word that the next definition writes.
constexpr entry_word previous_string_word(entry_word old_next) { return with_suffix(old_next, entry_first(old_next)); }

// The string of a code whose entry e is known, written at to (length
// bytes, exactly): two bytes from the word, a fill for a run, a copy of
// where it lies in out_buf, else the walk from its last byte.
// previous_string is set for a code at or above next_code, whose string is
// old_code's (lying at e's place, length - 1 bytes) followed by its first
// byte.
void write_known_string(const expansion& ex, const decoder& d, uint8_t* to, uint32_t code, entry_word e,
                        bool previous_string) {
  const uint32_t length = entry_length(e);
  if (length == 2) {
    const uint16_t ends = entry_ends(e);
    std::memcpy(to, &ends, 2);
    return;
  }
  if (entry_is_run(e)) {
    std::memset(to, entry_first(e), length);
    return;
  }
  const uint32_t copied = previous_string ? length - 1 : length;
  const uint32_t back = (place_now(d, ex.out_buf) - entry_place(e)) & place_mask;
  const uint8_t* from = earlier_copy(view_of(ex, d), d.out, entry_place(e), back, copied);
  if (from != nullptr) {
    std::memmove(to, from, copied);
    if (previous_string) to[copied] = entry_first(e);
    return;
  }
  uint8_t* at = to + length;
  uint32_t c = code;
  if (previous_string) {
    *--at = entry_first(e);
    c = entry_prefix(e);
  }
  while (c > 255) {
    *--at = suffix_of(ex, c);
    c = prefix_of(ex, c);
  }
  *--at = static_cast<uint8_t>(c);
}

// The walk, as the format defines a string: code's suffix, then its
// prefix's, down to a byte, placed last byte first at the end of
// string_stack. A code at or above next_code stands for old_code's string
// followed by that string's first byte. Returns how many bytes it placed,
// or 0 for a string that does not fit the stack (in a damaged stream also a
// chain of entries that loops), of which nothing is placed out.
uint32_t walk_string(const expansion& ex, const decoder& d, uint32_t code, uint8_t first_byte) {
  uint8_t* const stack_end = ex.string_stack + string_stack_size;
  uint32_t depth = 0;
  uint32_t c = code;
  if (code >= d.next_code) {
    stack_end[-static_cast<int32_t>(++depth)] = first_byte;
    c = last_code(ex, d);
  }
  while (c > 255) {
    if (depth == string_stack_size) return 0;
    stack_end[-static_cast<int32_t>(++depth)] = suffix_of(ex, c);
    c = prefix_of(ex, c);
  }
  if (depth == string_stack_size) return 0;
  stack_end[-static_cast<int32_t>(++depth)] = static_cast<uint8_t>(c);
  return depth;
}

// The entry next_code, old_code's string followed by suffix; then the
// width grows when next_code reaches 2^width - 1. A full table stays.
void define_entry(const expansion& ex, decoder& d, uint8_t suffix) {
  if (d.next_code >= table_entries) return;
  if (ex.entries != nullptr) {
    ex.entries[d.next_code] = with_suffix(d.old_next, suffix);
  } else {
    set_plain_prefix(ex.prefix_table, d.next_code, d.old_code);
    ex.suffix_table[d.next_code] = suffix;
  }
  if (++d.next_code == d.widen_at) {
    ++d.code_width;
    d.widen_at = d.code_width < last_code_width ? (1u << d.code_width) - 1 : 0;
  }
}

// An entry that only the walk can tell, with code as its prefix.
constexpr entry_word unknown_after(uint32_t code) { return uint64_t{code} << prefix_shift; }

// What the next definition writes after code: known when code's entry is
// (in the fast way), else an unknown entry that keeps code as its prefix
// for the walk.
entry_word next_after(const expansion& ex, const decoder& d, uint32_t code, uint32_t place) {
  if (ex.entries == nullptr) return walk_only;
  if (code < clear_code) return next_word_after_byte(code);
  if (code < d.next_code && entry_length(ex.entries[code]) != 0) return next_word(ex.entries[code], code, place);
  return unknown_after(code);
}

// Every code that the fast way leaves: the end code, the literal after the
// start or a clear code, the clear code, codes above next_code, strings
// that only the walk can tell, strings that do not fit in what is left of
// out_buf, and every code when there is no entry table.
[[gnu::noinline]] void slow_code(const expansion& ex, decoder& d, uint32_t code) {
  if (code == end_code) {
    if (d.out != ex.out_buf) {
      const auto rest = static_cast<uint16_t>(d.out - ex.out_buf);
      uint16_t written = 0;
      dos_write(ex.target, ex.out_buf, rest, &written);
      if (written != rest) d.status = step::write_failed;
    }
    if (d.status == step::next_code) d.status = step::ended;
    return;
  }
  take_code(d);
  const uint32_t place = place_now(d, ex.out_buf);
  if (d.next_code == 0) {
    // The literal: not looked up, its low eight bits are the byte, so a
    // clear code here writes 0. Its entry is not the byte's.
    const auto byte = static_cast<uint8_t>(code);
    put_out(ex, d, &byte, 1);
    d.next_code = first_free_code;
    d.old_next = ex.entries == nullptr ? walk_only
                 : code < clear_code  ? next_word_after_byte(code)
                                      : unknown_after(code);
    d.old_code = code;
    d.first_byte = byte;
    return;
  }
  if (code == clear_code) {
    d.code_width = first_code_width;
    d.next_code = 0;
    d.widen_at = (1u << first_code_width) - 1;
    return;
  }

  const bool previous_string = code >= d.next_code;
  entry_word known = walk_only;
  if (ex.entries != nullptr && code > 255)
    known = previous_string ? previous_string_word(d.old_next) : ex.entries[code];
  uint8_t suffix = static_cast<uint8_t>(code);
  if (code < clear_code) {
    put_out(ex, d, &suffix, 1);
  } else if (entry_length(known) != 0) {
    const uint32_t length = entry_length(known);
    if (length > string_stack_size) {
      d.status = step::corrupt;
      return;
    }
    uint8_t* const out_end = ex.out_buf + ex.buffer_size;
    if (out_end - d.out >= static_cast<ptrdiff_t>(length)) {
      write_known_string(ex, d, d.out, code, known, previous_string);
      d.out += length;
      if (d.out == out_end) write_full_block(ex, d);
    } else {
      write_known_string(ex, d, ex.string_stack, code, known, previous_string);
      put_out(ex, d, ex.string_stack, length);
    }
    suffix = entry_first(known);
  } else {
    const uint8_t first_byte = entry_length(d.old_next) != 0 ? entry_first(d.old_next) : d.first_byte;
    const uint32_t length = walk_string(ex, d, code, first_byte);
    if (length == 0) {
      d.status = step::corrupt;
      return;
    }
    const uint8_t* const string = ex.string_stack + string_stack_size - length;
    suffix = string[0];
    put_out(ex, d, string, length);
  }
  if (d.status != step::next_code) return;

  define_entry(ex, d, suffix);
  if (ex.entries != nullptr && code > 255 && code < d.next_code && entry_length(ex.entries[code]) > 2)
    ex.entries[code] = placed_at(ex.entries[code], place);
  d.old_next = next_after(ex, d, code, place);
  d.old_code = code;
  d.first_byte = suffix;
}

// Copies a string that lies earlier in out_buf in 16-byte pieces, from its
// first byte on; it may read and write up to 15 bytes past the string's
// end. That is sound for every source that earlier_copy gives: one that
// lies before the destination does not reach it, and one that lies after
// it lies at least 16 bytes after it.
inline void copy_in_pieces(uint8_t* to, const uint8_t* from, uint32_t length) {
  uint32_t done = 0;
  do {
    uint8_t piece[16];
    std::memcpy(piece, from + done, 16);
    std::memcpy(to + done, piece, 16);
    done += 16;
  } while (done < length);
}

// Fills a run of one byte in 16-byte pieces; it may write up to 15 bytes
// past the run's end.
inline void fill_in_pieces(uint8_t* to, uint8_t byte, uint32_t length) {
  uint8_t piece[16];
  std::memset(piece, byte, sizeof piece);
  uint32_t done = 0;
  for (; done + 64 <= length; done += 64) {
    std::memcpy(to + done, piece, 16);
    std::memcpy(to + done + 16, piece, 16);
    std::memcpy(to + done + 32, piece, 16);
    std::memcpy(to + done + 48, piece, 16);
  }
  for (; done < length; done += 16) std::memcpy(to + done, piece, 16);
}

// The fast way marks no runs among the strings it copies (the test would
// cost every code), but looks at each string of 16 bytes, the longest it
// copies without asking what it holds, once it is written: when it is one
// byte repeated, the entry after it is marked, and so are the longer ones
// that grow from that one, which are then filled rather than copied.
inline entry_word run_mark_of_sixteen(const uint8_t* string, uint32_t length) {
  if (length != 16) [[likely]]
    return 0;
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, string, 8);
  std::memcpy(&high, string + 8, 8);
  const uint64_t eight = string[0] * uint64_t{0x0101010101010101};
  return ((low ^ eight) | (high ^ eight)) == 0 ? run_before_suffix : 0;
}

// Strings longer than this leave the fast way, whose 16-byte pieces the C
// library's wider stores beat there; slow_code puts them out with memset
// and memmove. None longer than the string stack stays in the fast way.
constexpr uint32_t longest_fast_string = 1023;
static_assert(longest_fast_string <= string_stack_size);

// What the fast way needs besides the decoder.
struct fast_tables {
  uint8_t* out_buf;
  uint8_t* out_limit;  // the fast way leaves the last copy_overrun bytes of out_buf
  output_view earlier;
  entry_word* entries;
  // The window, or out_buf with a mask of 0 when there is none (and then
  // nothing is taken from it: its size is 0).
  const uint8_t* window_or_out_buf;
  uint32_t window_mask;
};

// Writes the string of an entry whose length is known at out, where it
// fits with room for the overrun: two bytes from the word, a fill for a
// run, a copy of where it lies in out_buf, else the walk from its last
// byte. being_defined is set for the entry that the code's own definition
// makes: old_code's string (lying at e's place, length - 1 bytes) and its
// first byte.
[[gnu::always_inline]] inline void write_string(const fast_tables& t, uint8_t* out, uint32_t place, uint32_t code,
                                                entry_word e, bool being_defined) {
  const uint32_t length = entry_length(e);
  if (length <= 2) {
    const uint16_t ends = entry_ends(e);
    std::memcpy(out, &ends, 2);
    return;
  }
  if (entry_is_run(e)) {
    fill_in_pieces(out, entry_first(e), length);
    return;
  }
  const uint32_t copied = length - (being_defined ? 1 : 0);
  const uint32_t back = (place - entry_place(e)) & place_mask;
  const uint8_t* const from = earlier_copy(t.earlier, out, entry_place(e), back, copied);
  if (from != nullptr) {
    copy_in_pieces(out, from, copied);
    out[copied] = entry_first(e);  // past the string's end unless being_defined
    return;
  }
  uint8_t* at = out + length;
  uint32_t c = code;
  if (being_defined) {
    *--at = entry_first(e);
    c = entry_prefix(e);
  }
  while (c > 255) {
    const entry_word link = t.entries[c];
    *--at = entry_suffix(link);
    c = entry_prefix(link);
  }
  *--at = static_cast<uint8_t>(c);
}

// Decodes the fast way at the code width W while in_buf holds the eight
// bytes of a refill and out_buf room for three short strings: bytes, and
// strings of defined entries (the entry being defined among them) that fit
// in out_buf before its last copy_overrun bytes, written straight into
// out_buf. Returns true when the width grows or the table becomes full,
// at once, with the codes after in the bit buffer; false at the first code
// that needs slow_code, with its bits in the buffer, or when in_buf or
// out_buf runs short. Never entered while a literal is due. The state
// lives in locals here, where the byte stores into out_buf cannot reach
// it, and nothing is called, so that it stays in registers; a width fixed
// at compile time makes every shift a constant and frees the registers
// that the width and its limits would take.
//
// Each round takes the three codes that a refill holds. When all three
// are bytes and define entries of this width, they go at once; so do
// three of one or two bytes each, of entries defined before them.
// Otherwise each takes the same steps, whether byte or string: a copy of
// 16 bytes from where the string lies (the word itself for one or two
// bytes), so that mixed data does not branch on the kind of code.
//
// table_full (W is then 14): entered with a full table, which then
// defines nothing until a clear code (left to slow_code). A short string
// may then come from the window too, and three codes of one or two bytes
// each go at once. Nor is the word for the next definition kept: with no
// definition to come and no code above the table, nothing reads it before
// the clear code and the literal after it set it again.
template <bool table_full, uint32_t W>
[[gnu::noinline]] bool decode_at_width(decoder& d, const fast_tables& tables) {
  // The width grows when next_code reaches this; at 14 bits, the table is
  // full there.
  constexpr uint32_t width_limit = W < last_code_width ? (uint32_t{1} << W) - 1 : table_entries;
  constexpr uint64_t code_mask = (uint64_t{1} << W) - 1;
  fast_tables t = tables;
  t.earlier.window_reach = d.window_reach;
  uint64_t bits = d.bits;
  int count = d.count;
  const uint8_t* in_next = d.in_next;
  const uint8_t* const in_last_word = d.in_end - 8;
  uint32_t next_code = d.next_code;
  entry_word old_next = d.old_next;
  uint8_t* out = d.out;
  uint8_t* const out_short_limit = t.out_limit - room_for_three;
  // The place of out is place_base + out's address, modulo 2^21.
  const uint32_t place_base = d.origin - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.out_buf));

  // What every code does after its string is out: its bits taken, the
  // definition of next_code (the word prepared, and the suffix), and the
  // word for the next definition.
  auto finish_code = [&](uint8_t suffix, entry_word then_next) __attribute__((always_inline)) {
    bits <<= W;
    count -= static_cast<int>(W);
    if constexpr (!table_full) {
      t.entries[next_code] = with_suffix(old_next, suffix);
      ++next_code;
      old_next = then_next;
    }
  };

  // One code; false, with nothing changed, when it needs slow_code.
  auto one_code = [&]() __attribute__((always_inline)) {
    const auto code = static_cast<uint32_t>(bits >> (64 - W));
    const uint32_t place = place_base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
    if (!table_full && code >= next_code) {
      // The entry being defined, old_code's string and its first byte.
      if (code > next_code) return false;
      const entry_word e = previous_string_word(old_next);
      const uint32_t length = entry_length(e);
      if (length - 1 >= longest_fast_string ||
          out_short_limit - out < static_cast<ptrdiff_t>(length) - static_cast<ptrdiff_t>(16))
        return false;
      write_string(t, out, place, code, e, true);
      const entry_word then_next = next_word_after_own(e, code, place) | run_mark_of_sixteen(out, length);
      out += length;
      finish_code(entry_first(e), then_next);
      return true;
    }
    entry_word* const slot = &t.entries[code];
    const entry_word e = *slot;
    const uint32_t length = entry_length(e);
    const uint32_t back = (place - entry_place(e)) & place_mask;
    // A short string is copied from its word, from this block, or (in a
    // full table) from the window, chosen without a branch.
    const bool whole_in_word = length <= 2;
    const auto filled = static_cast<uint32_t>(out - t.out_buf);
    const bool in_this_block = back <= filled;
    bool at_hand = whole_in_word | in_this_block;
    const uint8_t* earlier = out - back;
    if constexpr (table_full) {
      const uint32_t before_block = back - filled;
      const uint32_t in_window_at = entry_place(e) & t.window_mask;
      const bool in_window = (before_block >= length) & (before_block <= t.earlier.window_reach) &
                             (in_window_at + length <= t.earlier.window_size);
      at_hand |= in_window;
      earlier = in_this_block ? earlier : t.window_or_out_buf + in_window_at;
    }
    entry_word then_next = walk_only;
    if ((length - 1 < 16) & at_hand) {
      const uint8_t* const word_bytes = reinterpret_cast<const uint8_t*>(slot) + 6;
      copy_in_pieces(out, whole_in_word ? word_bytes : earlier, 16);
      if constexpr (!table_full) then_next = next_word_unmarked(e, code, place);
    } else {
      // 0: only the walk can tell it; long, or over 4000 bytes: the slow
      // way's; and the room for it and the codes after it in this round.
      if (length - 1 >= longest_fast_string ||
          out_short_limit - out < static_cast<ptrdiff_t>(length) - static_cast<ptrdiff_t>(16))
        return false;
      write_string(t, out, place, code, e, false);
      if constexpr (!table_full) {
        *slot = placed_at(e, place);
        then_next = next_word(e, code, place);
      }
    }
    // A full table keeps where each string was put out last, so that
    // strings in use stay within reach; while it fills, each lies where
    // it was defined, never long ago.
    if constexpr (table_full) *slot = placed_at(e, place);
    if constexpr (!table_full) then_next |= run_mark_of_sixteen(out, length);
    out += length;
    finish_code(entry_first(e), then_next);
    return true;
  };

  // Three codes that are all bytes: each is the low eight bits of its
  // place when the bits above them are all 0.
  auto three_bytes = [&]() __attribute__((always_inline)) {
    constexpr uint64_t high_bits = (uint64_t{1} << (W - 8)) - 1;
    constexpr uint64_t any_above_a_byte =
        high_bits << (64 - (W - 8)) | high_bits << (64 - W - (W - 8)) | high_bits << (64 - 2 * W - (W - 8));
    if (bits & any_above_a_byte) return false;
    const auto first = static_cast<uint8_t>(bits >> (64 - W));
    const auto second = static_cast<uint8_t>(bits >> (64 - 2 * W));
    const auto third = static_cast<uint8_t>(bits >> (64 - 3 * W));
    out[0] = first;
    out[1] = second;
    out[2] = third;
    out += 3;
    bits <<= 3 * W;
    count -= static_cast<int>(3 * W);
    t.entries[next_code] = with_suffix(old_next, first);
    t.entries[next_code + 1] = with_suffix(words_after_byte[first], second);
    t.entries[next_code + 2] = with_suffix(words_after_byte[second], third);
    next_code += 3;
    old_next = words_after_byte[third];
    return true;
  };

  // Three codes of one or two bytes each, of entries defined before them:
  // each string is two bytes of its word, stored whole. While the table
  // fills, each defines the entry after it (random data is mostly such
  // codes, with a pair of bytes among them); a full table defines nothing,
  // and strings of one or two bytes need no place. Codes without a string
  // (the clear and end codes, entries only the walk can tell) have length
  // 0 and leave it to one_code.
  auto three_short = [&]() __attribute__((always_inline)) {
    const auto first = static_cast<uint32_t>(bits >> (64 - W));
    const auto second = static_cast<uint32_t>(bits >> (64 - 2 * W) & code_mask);
    const auto third = static_cast<uint32_t>(bits >> (64 - 3 * W) & code_mask);
    if constexpr (!table_full) {
      // A code at or above next_code makes its difference negative.
      const uint32_t last_defined = next_code - 1;
      if (((last_defined - first) | (last_defined - second) | (last_defined - third)) >> 31) return false;
    }
    const entry_word e1 = t.entries[first];
    const entry_word e2 = t.entries[second];
    const entry_word e3 = t.entries[third];
    const uint32_t l1 = entry_length(e1);
    const uint32_t l2 = entry_length(e2);
    const uint32_t l3 = entry_length(e3);
    if (((l1 - 1) | (l2 - 1) | (l3 - 1)) > 1) return false;
    const uint32_t place1 = place_base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
    const uint16_t ends1 = entry_ends(e1);
    const uint16_t ends2 = entry_ends(e2);
    const uint16_t ends3 = entry_ends(e3);
    std::memcpy(out, &ends1, 2);
    out += l1;
    std::memcpy(out, &ends2, 2);
    out += l2;
    std::memcpy(out, &ends3, 2);
    out += l3;
    bits <<= 3 * W;
    count -= static_cast<int>(3 * W);
    if constexpr (!table_full) {
      const uint32_t place2 = place1 + l1;
      const uint32_t place3 = place2 + l2;
      t.entries[next_code] = with_suffix(old_next, entry_first(e1));
      t.entries[next_code + 1] = with_suffix(next_word_unmarked(e1, first, place1), entry_first(e2));
      t.entries[next_code + 2] = with_suffix(next_word_unmarked(e2, second, place2), entry_first(e3));
      next_code += 3;
      old_next = next_word_unmarked(e3, third, place3);
    }
    return true;
  };

  // After a miss, the rounds that skip the try: with a full table, the
  // three short codes come in stretches; while it fills, the try follows
  // only a round that was not three bytes, and text would pay for it
  // in nearly every round.
  constexpr uint32_t rounds_skipped_after_a_miss = table_full ? 3 : 128;
  uint32_t rounds_without_try = 0;
  bool width_reached = false;
  while (in_next <= in_last_word && out <= out_short_limit) {
    // 56 bits or more: three codes of 14 bits leave 14, and in_buf and the
    // buffer together still hold the 25 bits that the format looks ahead,
    // so none of the three needs a read.
    uint64_t word;
    std::memcpy(&word, in_next, sizeof word);
    bits |= __builtin_bswap64(word) >> count;
    in_next += (63 - count) >> 3;
    count |= 56;
    if constexpr (table_full) {
      // Where the three are rarely all short (text), a round that missed
      // skips the try for the next few.
      if (rounds_without_try == 0) {
        if (three_short()) continue;
        rounds_without_try = rounds_skipped_after_a_miss;
      } else {
        --rounds_without_try;
      }
      if (!(one_code() && one_code() && one_code())) break;
    } else {
      // The three definitions stay below the width's limit. Where the
      // codes are rarely all short (text), a round that missed skips the
      // try for the next few.
      if (next_code + 3 < width_limit) {
        if (three_bytes()) continue;
        if (rounds_without_try == 0) {
          if (three_short()) continue;
          rounds_without_try = rounds_skipped_after_a_miss;
        } else {
          --rounds_without_try;
        }
      }
      if (!one_code()) break;
      if ((width_reached = next_code == width_limit)) break;
      if (!one_code()) break;
      if ((width_reached = next_code == width_limit)) break;
      if (!one_code()) break;
      if ((width_reached = next_code == width_limit)) break;
    }
  }

  d.bits = bits;
  d.count = count;
  d.in_next = in_next;
  d.next_code = next_code;
  d.old_next = old_next;
  d.out = out;
  if (width_reached) {
    d.code_width = W < last_code_width ? W + 1 : W;
    d.widen_at = W + 1 < last_code_width ? (uint32_t{1} << (W + 1)) - 1 : 0;
  }
  return width_reached;
}

// The fast way at whatever width the codes have, for as long as it goes.
void decode_fast(decoder& d, const fast_tables& t) {
  for (;;) {
    if (d.in_end - d.in_next < 8) return;
    if (d.next_code == table_entries) {
      decode_at_width<true, last_code_width>(d, t);
      return;
    }
    bool width_reached;
    switch (d.code_width) {
      case 9: width_reached = decode_at_width<false, 9>(d, t); break;
      case 10: width_reached = decode_at_width<false, 10>(d, t); break;
      case 11: width_reached = decode_at_width<false, 11>(d, t); break;
      case 12: width_reached = decode_at_width<false, 12>(d, t); break;
      case 13: width_reached = decode_at_width<false, 13>(d, t); break;
      default: width_reached = decode_at_width<false, 14>(d, t); break;
    }
    if (!width_reached) return;
  }
}

// After a read that failed or a string too long: the bytes expanded so far
// go to the target as well, so that the caller can keep what came before
// the damage. A short write of them is a write failure.
int16_t write_before_failure(const expansion& ex, const decoder& d, int16_t result) {
  if (d.out == ex.out_buf) return result;
  const auto rest = static_cast<uint16_t>(d.out - ex.out_buf);
  uint16_t written = 0;
  dos_write(ex.target, ex.out_buf, rest, &written);
  if (written != rest) return expand_write_failed;
  return result;
}

// Whole bytes of the stream in hand after the end code's bits.
uint32_t unused_after_end(const decoder& d) {
  return static_cast<uint32_t>(d.in_end - d.in_next) + static_cast<uint32_t>(d.count - static_cast<int>(d.code_width)) / 8;
}

// The decoding loop, from the first code to the end code: the fast way
// for as long as it goes, then one code by slow_code, topping the bit
// buffer up first when in_buf runs short.
int16_t decode_stream(const expansion& ex, uint32_t* unused_input) {
  const fast_tables t{ex.out_buf,
                      ex.out_buf + ex.buffer_size - copy_overrun,
                      view_of(ex, decoder{}),
                      ex.entries,
                      ex.window != nullptr ? ex.window : ex.out_buf,
                      ex.window != nullptr ? ex.window_size - 1 : 0};
  decoder d;
  d.in_next = ex.in_buf;
  d.in_end = ex.in_buf;
  d.out = ex.out_buf;
  for (;;) {
    if (t.entries != nullptr && d.next_code != 0 && d.in_end - d.in_next >= 8) {
      decode_fast(d, t);
    }
    if (d.count < look_ahead_bits) {
      top_up(ex, d);
      if (d.status == step::source_failed) return write_before_failure(ex, d, expand_read_failed);
    }
    slow_code(ex, d, peek_code(d));
    if (d.status == step::ended) {
      *unused_input = unused_after_end(d);
      return expand_ok;
    }
    if (d.status == step::write_failed) return expand_write_failed;
    if (d.status == step::corrupt) return write_before_failure(ex, d, expand_corrupt);
  }
}

}  // namespace

// Expands the current entry's compressed stream, read through read_source
// in blocks of buffer_size bytes, into handle, written in blocks of exactly
// buffer_size bytes and the rest at the end code or at a failure of the
// stream. Returns expand_ok, expand_no_memory (one of the five blocks was
// not had; nothing read or written), expand_write_failed (a write came up
// short), expand_read_failed (read_source failed; nothing beyond the bytes
// read is used) or expand_corrupt (a string longer than the 4000-byte
// stack; nothing of it is written). All blocks are released on every
// return. At the end code *unused_input, when given, is set to the number
// of bytes read through read_source that lie wholly after its bits.
int16_t lzw_expand(dos_handle handle, uint32_t* unused_input) {
  expansion ex{};
  ex.target = handle;
  if (!obtain_blocks(ex)) {
    release_blocks(ex);
    return expand_no_memory;
  }
  obtain_entry_table(ex);
  obtain_window(ex);
  uint32_t unused = 0;
  const int16_t result = decode_stream(ex, &unused);
  if (unused_input != nullptr) *unused_input = unused;
  release_blocks(ex);
  return result;
}
