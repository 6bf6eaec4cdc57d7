// The fast way: the plain walk's decoding (plain_walk.cpp) with the table
// kept as one word per entry (entry_word.h), so that a string's size is
// known before a byte of it is written, and it goes straight into out_buf:
// a copy from where it lies further back in the output, a fill for a run
// of one byte, two bytes from its word, or the walk written from the
// string's end. A code below 256 is one store, and every definition one
// store of a word.
//
// The fast loop takes the codes that it can take without a read, a write
// or a doubt; every other code goes to slow_code (slow_path.cpp), which
// decodes it with the same words. Reads and writes are the ones the plain
// walk makes: a read only when the bit buffer and in_buf together hold
// fewer than 25 bits, in_buf taken to its last byte first; a write of
// out_buf each time it is full, and the rest at the end code. So the reads
// stop where the plain walk stops, 25 bits into the end code, and never ask
// for a disk beyond the last one.
//
// A change here is guarded by tests/expand/lzw_differential_test.cpp (the
// same bytes, reads, writes and results as the plain reference) and
// measured by scripts/bench (docs/performance.md says why each step of
// this loop is as it is).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/decoder.h"
#include "expand/entry_word.h"
#include "expand/expansion.h"
#include "expand/lzw.h"
#include "expand/output_window.h"
#include "expand/slow_path.h"
#include "expand/stream_format.h"

namespace lzw {
namespace {

// The same for every byte, looked up where three bytes go at once.
constexpr auto words_after_byte = [] {
  std::array<entry_word, 256> words{};
  for (uint32_t byte = 0; byte < 256; ++byte) words[byte] = next_word_after_byte(byte);
  return words;
}();

// Strings longer than this leave the fast way, whose 16-byte pieces the C
// library's wider stores beat there; slow_code puts them out with memset
// and memmove. None longer than the string stack stays in the fast way.
constexpr uint32_t longest_fast_string = 1023;
static_assert(longest_fast_string <= string_stack_size);

// Three codes of up to 16 bytes each follow every refill of the fast way.
constexpr uint32_t room_for_three = 48;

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

// The fast way at the code width W, for one stretch of rounds. Each round
// takes the three codes that a refill holds. When all three are bytes and
// define entries of this width, they go at once; so do three of one or two
// bytes each, of entries defined before them. Otherwise each takes the same
// steps, whether byte or string: a copy of 16 bytes from where the string
// lies (the word itself for one or two bytes), so that mixed data does not
// branch on the kind of code.
//
// The state lives in this object, a local of decode_at_width whose address
// never leaves it: the byte stores into out_buf cannot reach it, and with
// every step inlined and nothing called it stays in registers. A width
// fixed at compile time makes every shift a constant and frees the
// registers that the width and its limits would take.
//
// table_full (W is then 14): entered with a full table, which then
// defines nothing until a clear code (left to slow_code). A short string
// may then come from the window too. Nor is the word for the next
// definition kept: with no definition to come and no code above the table,
// nothing reads it before the clear code and the literal after it set it
// again.
template <bool table_full, uint32_t W>
class fast_run {
 public:
  // The width grows when next_code reaches this; at 14 bits, the table is
  // full there.
  static constexpr uint32_t width_limit = W < last_code_width ? max_code_at(W) : table_entries;

  [[gnu::always_inline]] fast_run(const decoder& d, const fast_tables& tables)
      : t_(tables),
        bit_buffer_(d.in.bit_buffer),
        bit_count_(d.in.bit_count),
        in_next_(d.in.in_next),
        in_last_word_(d.in.in_end - 8),
        next_code_(d.next_code),
        old_next_(d.old_next),
        out_(d.out),
        out_short_limit_(tables.out_limit - room_for_three),
        place_base_(d.origin - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tables.out_buf))) {
    t_.earlier.window_reach = d.window_reach;
  }

  [[gnu::always_inline]] void save(decoder& d) const {
    d.in.bit_buffer = bit_buffer_;
    d.in.bit_count = bit_count_;
    d.in.in_next = in_next_;
    d.next_code = next_code_;
    d.old_next = old_next_;
    d.out = out_;
  }

  // A round needs the eight bytes of a refill in in_buf and room in out_buf
  // for three short strings. With a full table one branch for both tests
  // is faster (scripts/bench); while it fills, two are.
  [[gnu::always_inline]] bool room_for_a_round() const {
    if constexpr (table_full) return (in_next_ <= in_last_word_) & (out_ <= out_short_limit_);
    return in_next_ <= in_last_word_ && out_ <= out_short_limit_;
  }

  // 56 bits or more: three codes of 14 bits leave 14, and in_buf and the
  // buffer together still hold the 25 bits that the format looks ahead, so
  // none of the three needs a read. Eight stream bytes load as one word,
  // its first byte the most significant after the swap (a little-endian
  // host: entry_word.h).
  [[gnu::always_inline]] void refill() {
    uint64_t word;
    std::memcpy(&word, in_next_, sizeof word);
    bit_buffer_ |= __builtin_bswap64(word) >> bit_count_;
    in_next_ += (63 - bit_count_) >> 3;
    bit_count_ |= 56;
  }

  // The three definitions of a batch stay below the width's limit.
  [[gnu::always_inline]] bool room_for_three_definitions() const { return next_code_ + 3 < width_limit; }

  [[gnu::always_inline]] bool width_reached() const { return next_code_ == width_limit; }

  // One code; false, with nothing changed, when it needs slow_code.
  [[gnu::always_inline]] bool one_code() {
    const auto code = static_cast<uint32_t>(bit_buffer_ >> (64 - W));
    const uint32_t place = place_of(out_);
    if (!table_full && code >= next_code_) {
      if (code > next_code_) return false;
      const entry_word e = previous_string_word(old_next_);
      const uint32_t length = entry_length(e);
      if (!fits(length)) return false;
      write_string<room::overrun>(t_.earlier, t_.entries, out_, out_, place, code, e, true);
      const entry_word then_next = next_word_after_own(e, code, place) | run_mark_of_sixteen(out_, length);
      out_ += length;
      finish_code(entry_first(e), then_next);
      return true;
    }
    entry_word* const slot = &t_.entries[code];
    const entry_word e = *slot;
    const uint32_t length = entry_length(e);
    entry_word then_next = walk_only;
    const uint32_t back = (place - entry_place(e)) & place_mask;
    const bool whole_in_word = length <= 2;
    const auto filled = static_cast<uint32_t>(out_ - t_.out_buf);
    const bool in_this_block = back <= filled;
    bool at_hand = whole_in_word | in_this_block;
    const uint8_t* earlier = out_ - back;
    if constexpr (table_full) {
      const uint32_t before_block = back - filled;
      const uint32_t in_window_at = entry_place(e) & t_.window_mask;
      const bool in_window = (before_block >= length) & (before_block <= t_.earlier.window_reach) &
                             (in_window_at + length <= t_.earlier.window_size);
      at_hand |= in_window;
      earlier = in_this_block ? earlier : t_.window_or_out_buf + in_window_at;
    }
    // Most codes take this way; saying so keeps GCC from spilling its
    // state for the others (scripts/bench).
    if ((length - 1 < 16) & at_hand) [[likely]] {
      const uint8_t* const word_bytes = reinterpret_cast<const uint8_t*>(slot) + ends_offset;
      copy_in_pieces(out_, whole_in_word ? word_bytes : earlier, 16);
      if constexpr (!table_full) then_next = next_word_unmarked(e, code, place);
    } else {
      // 0: only the walk can tell it; long, or over 4000 bytes: the slow
      // path's; and the room for it and the codes after it in this round.
      if (!fits(length)) return false;
      write_string<room::overrun>(t_.earlier, t_.entries, out_, out_, place, code, e, false);
      if constexpr (!table_full) {
        *slot = placed_at(e, place);
        then_next = next_word(e, code, place);
      }
    }
    // A full table keeps where each string was put out last, so that
    // strings in use stay within reach; while it fills, each lies where it
    // was defined, never long ago.
    if constexpr (table_full) *slot = placed_at(e, place);
    if constexpr (!table_full) then_next |= run_mark_of_sixteen(out_, length);
    out_ += length;
    finish_code(entry_first(e), then_next);
    return true;
  }

  // Three codes that are all bytes: each is the low eight bits of its
  // place when the bits above them are all 0. Only while the table fills,
  // with room_for_three_definitions.
  [[gnu::always_inline]] bool three_bytes() {
    constexpr uint64_t high_bits = (uint64_t{1} << (W - 8)) - 1;
    constexpr uint64_t any_above_a_byte =
        high_bits << (64 - (W - 8)) | high_bits << (64 - W - (W - 8)) | high_bits << (64 - 2 * W - (W - 8));
    if (bit_buffer_ & any_above_a_byte) return false;
    const auto first = static_cast<uint8_t>(bit_buffer_ >> (64 - W));
    const auto second = static_cast<uint8_t>(bit_buffer_ >> (64 - 2 * W));
    const auto third = static_cast<uint8_t>(bit_buffer_ >> (64 - 3 * W));
    out_[0] = first;
    out_[1] = second;
    out_[2] = third;
    out_ += 3;
    take_three();
    t_.entries[next_code_] = with_suffix(old_next_, first);
    t_.entries[next_code_ + 1] = with_suffix(words_after_byte[first], second);
    t_.entries[next_code_ + 2] = with_suffix(words_after_byte[second], third);
    next_code_ += 3;
    old_next_ = words_after_byte[third];
    return true;
  }

  // Three codes of one or two bytes each, of entries defined before them:
  // each string is two bytes of its word, stored whole. While the table
  // fills (with room_for_three_definitions), each defines the entry after
  // it (random data is mostly such codes, with a pair of bytes among them);
  // a full table defines nothing, and strings of one or two bytes need no
  // place. Codes without a string (the clear and end codes, entries only
  // the walk can tell) have length 0 and leave it to one_code.
  [[gnu::always_inline]] bool three_short() {
    constexpr uint64_t code_mask = (uint64_t{1} << W) - 1;
    const auto first = static_cast<uint32_t>(bit_buffer_ >> (64 - W));
    const auto second = static_cast<uint32_t>(bit_buffer_ >> (64 - 2 * W) & code_mask);
    const auto third = static_cast<uint32_t>(bit_buffer_ >> (64 - 3 * W) & code_mask);
    if constexpr (!table_full) {
      // A code at or above next_code makes its difference negative.
      const uint32_t last_defined = next_code_ - 1;
      if (((last_defined - first) | (last_defined - second) | (last_defined - third)) >> 31) return false;
    }
    const entry_word e1 = t_.entries[first];
    const entry_word e2 = t_.entries[second];
    const entry_word e3 = t_.entries[third];
    const uint32_t l1 = entry_length(e1);
    const uint32_t l2 = entry_length(e2);
    const uint32_t l3 = entry_length(e3);
    if (((l1 - 1) | (l2 - 1) | (l3 - 1)) > 1) return false;
    const uint32_t place1 = place_of(out_);
    put_ends(e1, l1);
    put_ends(e2, l2);
    put_ends(e3, l3);
    take_three();
    if constexpr (!table_full) {
      const uint32_t place2 = place1 + l1;
      const uint32_t place3 = place2 + l2;
      t_.entries[next_code_] = with_suffix(old_next_, entry_first(e1));
      t_.entries[next_code_ + 1] = with_suffix(next_word_unmarked(e1, first, place1), entry_first(e2));
      t_.entries[next_code_ + 2] = with_suffix(next_word_unmarked(e2, second, place2), entry_first(e3));
      next_code_ += 3;
      old_next_ = next_word_unmarked(e3, third, place3);
    }
    return true;
  }

 private:
  // The place of a byte of out_buf in the file's output, modulo 2^21.
  [[gnu::always_inline]] uint32_t place_of(const uint8_t* at) const {
    return place_base_ + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
  }

  // A string of length bytes fits the fast way: not too long, and with
  // room for it and the codes after it in this round.
  [[gnu::always_inline]] bool fits(uint32_t length) const {
    return length - 1 < longest_fast_string &&
           out_short_limit_ - out_ >= static_cast<ptrdiff_t>(length) - static_cast<ptrdiff_t>(16);
  }

  // The one or two bytes of a short entry, from its word.
  [[gnu::always_inline]] void put_ends(entry_word e, uint32_t length) {
    const uint16_t ends = entry_ends(e);
    std::memcpy(out_, &ends, 2);
    out_ += length;
  }

  [[gnu::always_inline]] void take_three() {
    bit_buffer_ <<= 3 * W;
    bit_count_ -= static_cast<int>(3 * W);
  }

  // What every code does after its string is out: its bits taken, the
  // definition of next_code (the word prepared, and the suffix), and the
  // word for the next definition.
  [[gnu::always_inline]] void finish_code(uint8_t suffix, entry_word then_next) {
    bit_buffer_ <<= W;
    bit_count_ -= static_cast<int>(W);
    if constexpr (!table_full) {
      t_.entries[next_code_] = with_suffix(old_next_, suffix);
      ++next_code_;
      old_next_ = then_next;
    }
  }

  fast_tables t_;
  uint64_t bit_buffer_;
  int bit_count_;
  const uint8_t* in_next_;
  const uint8_t* const in_last_word_;
  uint32_t next_code_;
  entry_word old_next_;
  uint8_t* out_;
  uint8_t* const out_short_limit_;
  // The place of out is place_base + out's address, modulo 2^21.
  const uint32_t place_base_;
};

// After a miss, the rounds that skip the try of three short codes: with a
// full table, they come in stretches; while it fills, the try follows only
// a round that was not three bytes, and text would pay for it in nearly
// every round.
constexpr uint32_t rounds_skipped_while_filling = 128;
constexpr uint32_t rounds_skipped_when_full = 3;

// The rounds while the table fills. True when the width grows or the table
// becomes full, at once, with the codes after in the bit buffer.
template <uint32_t W>
[[gnu::always_inline]] inline bool rounds_while_filling(fast_run<false, W>& run) {
  uint32_t rounds_without_try = 0;
  bool width_reached = false;
  while (run.room_for_a_round()) {
    run.refill();
    if (run.room_for_three_definitions()) {
      if (run.three_bytes()) continue;
      if (rounds_without_try == 0) {
        if (run.three_short()) continue;
        rounds_without_try = rounds_skipped_while_filling;
      } else {
        --rounds_without_try;
      }
    }
    if (!run.one_code()) break;
    if ((width_reached = run.width_reached())) break;
    if (!run.one_code()) break;
    if ((width_reached = run.width_reached())) break;
    if (!run.one_code()) break;
    if ((width_reached = run.width_reached())) break;
  }
  return width_reached;
}

// The rounds with a full table, which defines nothing.
[[gnu::always_inline]] inline void rounds_while_full(fast_run<true, last_code_width>& run) {
  uint32_t rounds_without_try = 0;
  while (run.room_for_a_round()) {
    run.refill();
    if (rounds_without_try == 0) [[likely]] {  // random data tries every round
      if (run.three_short()) continue;
      rounds_without_try = rounds_skipped_when_full;
    } else {
      --rounds_without_try;
    }
    if (!(run.one_code() && run.one_code() && run.one_code())) break;
  }
}

// Decodes the fast way at the code width W while in_buf holds the eight
// bytes of a refill and out_buf room for three short strings: bytes, and
// strings of defined entries (the entry being defined among them) that fit
// in out_buf before its last copy_overrun bytes, written straight into
// out_buf. Returns true when the width grows or the table becomes full, at
// once, with the codes after in the bit buffer; false at the first code
// that needs slow_code, with its bits in the buffer, or when in_buf or
// out_buf runs short. Never entered while a literal is due.
template <bool table_full, uint32_t W>
[[gnu::noinline]] bool decode_at_width(decoder& d, const fast_tables& tables) {
  fast_run<table_full, W> run(d, tables);
  bool width_reached = false;
  if constexpr (table_full) {
    rounds_while_full(run);
  } else {
    width_reached = rounds_while_filling(run);
  }
  run.save(d);
  if (width_reached) {
    d.code_width = W < last_code_width ? W + 1 : W;
    d.widen_at = W + 1 < last_code_width ? max_code_at(W + 1) : 0;
  }
  return width_reached;
}

// The fast way at whatever width the codes have, for as long as it goes.
void decode_fast(decoder& d, const fast_tables& t) {
  for (;;) {
    if (d.in.in_end - d.in.in_next < 8) return;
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

}  // namespace

// The decoding loop, from the first code to the end code: the fast way for
// as long as it goes, then one code by slow_code, topping the bit buffer up
// first when in_buf runs short.
int16_t expand_fast(const expansion& ex, bit_input& stream) {
  const fast_tables t{ex.out_buf,
                      ex.out_buf + ex.buffer_size - copy_overrun,
                      view_of(ex, decoder{}),
                      ex.entries,
                      ex.window != nullptr ? ex.window : ex.out_buf,
                      ex.window != nullptr ? ex.window_size - 1 : 0};
  decoder d;
  d.in = stream;
  d.out = ex.out_buf;
  for (;;) {
    if (d.next_code != 0 && d.in.in_end - d.in.in_next >= 8) decode_fast(d, t);
    if (!fill(ex, d.in)) {
      d.status = step::source_failed;
    } else {
      slow_code(ex, d, peek_code(d.in, d.code_width));
    }
    if (d.status != step::next_code) break;
  }
  stream = d.in;
  const auto waiting = static_cast<uint16_t>(d.out - ex.out_buf);
  switch (d.status) {
    case step::ended: return expand_ok;
    case step::write_failed: return expand_write_failed;
    case step::corrupt: return write_before_failure(ex, waiting, expand_corrupt);
    default: return write_before_failure(ex, waiting, expand_read_failed);
  }
}

}  // namespace lzw
