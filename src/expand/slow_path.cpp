// The fast way's exits: every code that the fast loop leaves, decoded one
// at a time with the table words. The steps are the plain walk's
// (plain_walk.cpp), kept in the words: a definition writes the word that
// the code before prepared, and a string whose length its word knows goes
// out through the one string writer (output_window.h).
#include "expand/slow_path.h"

#include <cstddef>
#include <cstdint>

#include "expand/entry_word.h"
#include "expand/output_window.h"
#include "expand/stream_format.h"

namespace lzw {
namespace {

// The end code, taken: what waits in out_buf goes out.
void end_of_stream(const expansion& ex, decoder& d) {
  take_code(d.in, d.code_width);
  const auto rest = static_cast<uint16_t>(d.out - ex.out_buf);
  if (rest != 0 && !write_out(ex, rest)) d.status = step::write_failed;
  if (d.status == step::next_code) d.status = step::ended;
}

// The literal: not looked up, its low eight bits are the byte, so a clear
// code here writes 0. Its entry is not the byte's.
void take_literal(const expansion& ex, decoder& d, uint32_t code) {
  const auto byte = static_cast<uint8_t>(code);
  put_out(ex, d, &byte, 1);
  d.next_code = first_free_code;
  d.old_next = code < clear_code ? next_word_after_byte(code) : unknown_after(code);
  d.first_byte = byte;
}

void clear_table(decoder& d) {
  d.code_width = first_code_width;
  d.next_code = 0;
  d.widen_at = max_code_at(first_code_width);
}

// The walk, as the format defines a string: code's suffix, then its
// prefix's, down to a byte, placed last byte first at the end of
// string_stack. A code at or above next_code stands for old_code's string
// followed by that string's first byte. Returns where the string begins,
// or null for a string that does not fit the stack (in a damaged stream
// also a chain of entries that loops), of which nothing is written.
const uint8_t* walk_string(const expansion& ex, const decoder& d, uint32_t code, uint8_t first_byte) {
  uint8_t* at = ex.string_stack + string_stack_size;
  uint32_t c = code;
  if (code >= d.next_code) {
    *--at = first_byte;
    c = entry_prefix(d.old_next);
  }
  while (c > 255) {
    if (at == ex.string_stack) return nullptr;
    const entry_word link = ex.entries[c];
    *--at = entry_suffix(link);
    c = entry_prefix(link);
  }
  if (at == ex.string_stack) return nullptr;
  *--at = static_cast<uint8_t>(c);
  return at;
}

// A string whose word knows its length: written straight into out_buf
// when it fits there, else on string_stack and put out from there.
void put_known_string(const expansion& ex, decoder& d, uint32_t code, entry_word known, bool being_defined) {
  const uint32_t length = entry_length(known);
  if (length > string_stack_size) {
    d.status = step::corrupt;
    return;
  }
  const uint32_t place = place_now(d, ex.out_buf);
  const output_view earlier = view_of(ex, d);
  uint8_t* const out_end = ex.out_buf + ex.buffer_size;
  if (out_end - d.out >= static_cast<ptrdiff_t>(length)) {
    write_string<room::exact>(earlier, ex.entries, d.out, d.out, place, code, known, being_defined);
    d.out += length;
    if (d.out == out_end) write_full_block(ex, d);
  } else {
    write_string<room::exact>(earlier, ex.entries, ex.string_stack, d.out, place, code, known, being_defined);
    put_out(ex, d, ex.string_stack, length);
  }
}

// Puts code's string out (a byte, a string its word knows, or the walk)
// and returns its first byte.
uint8_t put_string_out(const expansion& ex, decoder& d, uint32_t code) {
  if (code < clear_code) {
    const auto byte = static_cast<uint8_t>(code);
    put_out(ex, d, &byte, 1);
    return byte;
  }
  const bool being_defined = code >= d.next_code;
  const entry_word known = being_defined ? previous_string_word(d.old_next) : ex.entries[code];
  if (entry_length(known) != 0) {
    put_known_string(ex, d, code, known, being_defined);
    return entry_first(known);
  }
  const uint8_t first_byte = entry_length(d.old_next) != 0 ? entry_first(d.old_next) : d.first_byte;
  const uint8_t* const string = walk_string(ex, d, code, first_byte);
  if (string == nullptr) {
    d.status = step::corrupt;
    return 0;
  }
  put_out(ex, d, string, static_cast<uint32_t>(ex.string_stack + string_stack_size - string));
  return string[0];
}

// The entry next_code, the string before followed by first_byte; then the
// width grows when next_code reaches 2^width - 1. A full table stays.
void define_entry(const expansion& ex, decoder& d, uint8_t first_byte) {
  if (d.next_code >= table_entries) return;
  ex.entries[d.next_code] = with_suffix(d.old_next, first_byte);
  if (++d.next_code == d.widen_at) {
    ++d.code_width;
    d.widen_at = d.code_width < last_code_width ? max_code_at(d.code_width) : 0;
  }
}

// What the next definition writes after code, put out at place: known
// when code's entry is, else an unknown entry that keeps code as its
// prefix for the walk.
entry_word next_after(const expansion& ex, const decoder& d, uint32_t code, uint32_t place) {
  if (code < clear_code) return next_word_after_byte(code);
  if (code < d.next_code && entry_length(ex.entries[code]) != 0) return next_word(ex.entries[code], code, place);
  return unknown_after(code);
}

}  // namespace

void slow_code(const expansion& ex, decoder& d, uint32_t code) {
  if (code == end_code) {
    end_of_stream(ex, d);
    return;
  }
  take_code(d.in, d.code_width);
  if (d.next_code == 0) {
    take_literal(ex, d, code);
    return;
  }
  if (code == clear_code) {
    clear_table(d);
    return;
  }
  const uint32_t place = place_now(d, ex.out_buf);
  const uint8_t first_byte = put_string_out(ex, d, code);
  if (d.status != step::next_code) return;
  define_entry(ex, d, first_byte);
  // The string now lies here too, nearer than where it lay.
  if (code > 255 && code < d.next_code && entry_length(ex.entries[code]) > 2)
    ex.entries[code] = placed_at(ex.entries[code], place);
  d.old_next = next_after(ex, d, code, place);
  d.first_byte = first_byte;
}

}  // namespace lzw
