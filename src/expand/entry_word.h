// The fast way's table word: what the sixth block keeps for an entry, one
// 64-bit word per code, and the helpers that read and make it.
//
//   bits 0-20   its place: where in the file's output its string lies,
//               counted from the first byte modulo 2^21 (unused for
//               strings of two bytes, which the word holds whole): where
//               it was defined, or put out later (every time once the
//               table is full; while it fills, by the slow path and for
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
//
// Defining an entry writes the word that the code before prepared (the
// decoder's old_next): that code's string one byte longer at its place,
// with that code as the prefix, since the new string is that string
// followed by the first byte of the string put out right after it; the
// suffix comes last. Codes 0 to 255 hold their byte (first byte and
// suffix), length 1.
#pragma once

#include <bit>
#include <cstdint>

#include "expand/stream_format.h"

namespace lzw {

// The first byte and the suffix are bytes 6 and 7 of the word in memory,
// the string of a two-byte entry in its order: the fast way stores them
// into the output as they lie (entry_ends, and the 16-byte copy from a
// word's seventh byte on). That, and the refill that loads eight stream
// bytes as one word, hold on a little-endian host only.
static_assert(std::endian::native == std::endian::little, "the table word and the bit refill assume little-endian");

using entry_word = uint64_t;
inline constexpr int place_bits = 21;
inline constexpr uint32_t place_mask = (uint32_t{1} << place_bits) - 1;
inline constexpr entry_word walk_only = 0;
inline constexpr entry_word one_byte_longer = uint64_t{1} << place_bits;
inline constexpr entry_word run_before_suffix = uint64_t{1} << 33;
inline constexpr int prefix_shift = 34;
inline constexpr entry_word length_and_first = uint64_t{0xFFF} << place_bits | uint64_t{0xFF} << 48;
inline constexpr uint32_t entry_table_size = table_entries * sizeof(entry_word);
// Where the two bytes of entry_ends lie in the word.
inline constexpr uint32_t ends_offset = 6;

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

// The word of a code at or above next_code, old_code's string followed by
// its first byte, from the word that the next definition writes.
constexpr entry_word previous_string_word(entry_word old_next) { return with_suffix(old_next, entry_first(old_next)); }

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

// An entry that only the walk can tell, with code as its prefix.
constexpr entry_word unknown_after(uint32_t code) { return uint64_t{code} << prefix_shift; }

}  // namespace lzw
