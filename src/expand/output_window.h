// The fast way's output: out_buf as the window of recent output, the
// seventh block that reaches further back, and the one string writer that
// puts a known string out from wherever it can be had.
//
// out_buf is the window: after a block has gone to the target its bytes
// stay until the next block overwrites them, so a string that lies in the
// last buffer_size bytes is copied from there. The seventh block, when it
// can be had, is a ring of the last window_size bytes that went to the
// target, each full block copied in as it is written while the table is
// full: a table that stays full keeps strings put out long ago, and while
// it fills strings lie near and the copy would cost more than it gives.
#pragma once

#include <cstdint>
#include <cstring>

#include "expand/decoder.h"
#include "expand/entry_word.h"
#include "expand/expansion.h"

namespace lzw {

// Short strings are copied in 16-byte pieces, which may write up to 15
// bytes past their end: the fast way keeps that much room in out_buf, and
// the 16 bytes just after the end of the output are not taken as a source.
inline constexpr uint32_t copy_overrun = 15;
inline constexpr uint32_t copy_margin = 16;

// The window's sizes, the larger tried first; a power of two, so that a
// byte's place in the ring is its place in the output masked.
inline constexpr uint32_t window_sizes[] = {uint32_t{1} << 18, uint32_t{1} << 17};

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

inline output_view view_of(const expansion& ex, const decoder& d) {
  return {ex.out_buf, ex.buffer_size, ex.window, ex.window_size, d.window_reach};
}

// The place in the file's output of the next byte put out.
inline uint32_t place_now(const decoder& d, const uint8_t* out_buf) {
  return d.origin + static_cast<uint32_t>(d.out - out_buf);
}

// Where a string of length bytes put out at place, back bytes before out,
// still lies whole, or null. In out_buf bytes of the block before lie from
// out on, less the margin that a short copy may have overrun, and a string
// must not run past out_buf's end there; nor, in the window, past its end.
// A string that runs into this block from the one before is not taken.
[[gnu::always_inline]] inline const uint8_t* earlier_copy(const output_view& v, const uint8_t* out, uint32_t place,
                                                          uint32_t back, uint32_t length) {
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

// Copies a string that lies earlier in the output in 16-byte pieces, from
// its first byte on; it may read and write up to 15 bytes past the
// string's end. That is sound for every source that earlier_copy gives:
// one that lies before the destination does not reach it, and one that
// lies after it lies at least 16 bytes after it.
[[gnu::always_inline]] inline void copy_in_pieces(uint8_t* to, const uint8_t* from, uint32_t length) {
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
[[gnu::always_inline]] inline void fill_in_pieces(uint8_t* to, uint8_t byte, uint32_t length) {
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

// The walk down the words, written back from end: c's suffix, its
// prefix's, and so on down to a byte.
[[gnu::always_inline]] inline void walk_back_from(const entry_word* entries, uint8_t* end, uint32_t c) {
  while (c > 255) {
    const entry_word link = entries[c];
    *--end = entry_suffix(link);
    c = entry_prefix(link);
  }
  *--end = static_cast<uint8_t>(c);
}

// How much room the string writer has past a string's end: exactly none
// (string_stack, or out_buf's last bytes: a memset or memmove of the very
// length), or the 15 bytes that the 16-byte pieces may overrun, which the
// fast loop keeps free.
enum class room : uint8_t { exact, overrun };

// The string writer: the string of code, whose entry e is known (its
// length is not 0), written at to, with out the next byte of the output,
// at place: two bytes from the word, a fill for a run, a copy of where it
// lies in out_buf or the window, else the walk from its last byte.
// being_defined is set for a code at or above next_code, whose string is
// old_code's (lying at e's place, length - 1 bytes) followed by its first
// byte. Strings of one byte (codes below 256) come here only in the fast
// loop, with room past them.
template <room past_end>
[[gnu::always_inline]] inline void write_string(const output_view& v, const entry_word* entries, uint8_t* to,
                                                const uint8_t* out, uint32_t place, uint32_t code, entry_word e,
                                                bool being_defined) {
  constexpr bool exact = past_end == room::exact;
  const uint32_t length = entry_length(e);
  if (exact ? length == 2 : length <= 2) {
    const uint16_t ends = entry_ends(e);
    std::memcpy(to, &ends, 2);
    return;
  }
  if (entry_is_run(e)) {
    if constexpr (exact) {
      std::memset(to, entry_first(e), length);
    } else {
      fill_in_pieces(to, entry_first(e), length);
    }
    return;
  }
  const uint32_t copied = being_defined ? length - 1 : length;
  const uint32_t back = (place - entry_place(e)) & place_mask;
  const uint8_t* const from = earlier_copy(v, out, entry_place(e), back, copied);
  if (from != nullptr) {
    if constexpr (exact) {
      std::memmove(to, from, copied);
      if (being_defined) to[copied] = entry_first(e);
    } else {
      copy_in_pieces(to, from, copied);
      to[copied] = entry_first(e);  // past the string's end unless being_defined
    }
    return;
  }
  uint8_t* end = to + length;
  uint32_t c = code;
  if (being_defined) {
    *--end = entry_first(e);
    c = entry_prefix(e);
  }
  walk_back_from(entries, end, c);
}

// Writes the full out_buf to the target (a short write fails the
// expansion), keeps it in the window while the table is full, and moves
// on to the next block, sweeping the places when it is time.
void write_full_block(const expansion& ex, decoder& d);

// Puts bytes out from elsewhere (string_stack, a literal) at d.out, out_buf
// going to the target each time it is full; stops at a short write.
void put_out(const expansion& ex, decoder& d, const uint8_t* bytes, uint32_t length);

}  // namespace lzw
