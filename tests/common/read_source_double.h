// The one test double of the expander's reader (stream_source, expand/lzw.h),
// for every program that runs lzw_expand without the driver: the expander's
// tests (tests/expand), its fuzz target (tests/fuzz) and the bench (bench/).
// It hands a stream held in memory out in planned pieces, fails or comes
// back empty at the read the plan names, answers a read past the stream's
// end as a failure (a real reader would ask for a disk beyond the last
// one), and tells an observer of every call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "expand/lzw.h"

namespace read_source_double {

inline constexpr uint16_t read_failed = 0xFFFF;

struct plan {
  // Not copied: the caller keeps the bytes alive while the expander reads.
  std::span<const uint8_t> stream;
  // Sizes of the pieces, used in turn and repeated, one per read that hands
  // out bytes; 0, or none at all: as much as asked.
  std::vector<uint16_t> pieces;
  // With a seed, piece sizes are drawn from 1 to random_piece_limit instead.
  uint32_t random_seed = 0;
  uint16_t random_piece_limit = 0;
  // The read of this number (from 0) fails with 0xFFFF; -1: none.
  int64_t failing_read = -1;
  // The read of this number returns 0; -1: none.
  int64_t empty_read = -1;
  // Poison the part of each read's buffer that the read did not fill, for
  // AddressSanitizer, until the next read or release(): a byte of in_buf
  // used beyond those given is then a report.
  bool poison_unfilled = false;
};

struct read_call {
  int64_t number;           // from 0
  uint16_t asked;           // the count passed
  uint16_t given;           // what the call returned
  bool after_input_ended;   // an earlier read failed, gave nothing or found the stream used up
};

struct record {
  uint64_t reads = 0;
  uint64_t consumed = 0;        // stream bytes handed out
  uint64_t reads_past_end = 0;  // calls made when the stream had no byte left
  bool input_ended = false;     // a read failed, gave nothing or found the stream used up
};

// Starts afresh with the plan; observer, when given, sees every call once
// it has been answered.
void feed(plan source, std::function<void(const read_call&)> observer = {});
const record& seen();
// The double as the expander reads it: lzw_expand(source(), ...).
stream_source& source();
// Lifts the poison of the last read (the buffer may be handed out again).
void release();

}  // namespace read_source_double
