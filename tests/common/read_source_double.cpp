/*
 * Plays the expander's input from a plan held in one static state, which feed, seen, release and
 * the source share. feed comes first: it replaces the plan and clears the record, so one run must
 * be over before the next is fed. Each read then lifts the last poison, works out its answer,
 * records it, poisons the unfilled rest and tells the observer, in that order.
 */
#include "read_source_double.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "expand/lzw.h"

#if defined(__SANITIZE_ADDRESS__)
// The Clang test below is nested because a preprocessor without __has_feature could not parse its
// call on the same line as defined().
#define READ_SOURCE_DOUBLE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READ_SOURCE_DOUBLE_ASAN 1
#endif
#endif
#ifdef READ_SOURCE_DOUBLE_ASAN
#include <sanitizer/asan_interface.h>
#else
// Without AddressSanitizer the calls still compile and use their arguments, but do nothing.
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace read_source_double {
namespace {

struct double_state {
  plan source;
  std::function<void(const read_call&)> observer;
  std::mt19937 pieces_rng;
  size_t next_piece = 0;
  record calls;
  uint8_t* poisoned = nullptr;
  size_t poisoned_size = 0;
};

double_state& state() {
  static double_state s;
  return s;
}

// A seed takes precedence over pieces, and then random_piece_limit must be at least 1, as the draw
// starts there. With pieces {3, 0} and a count of 10 the reads get 3, 10, 3 and so on.
uint16_t piece_size(double_state& s, uint16_t count) {
  if (s.source.random_seed != 0) {
    std::uniform_int_distribution<uint32_t> draw(1, s.source.random_piece_limit);
    return static_cast<uint16_t>(std::min<uint32_t>(draw(s.pieces_rng), count));
  }
  if (s.source.pieces.empty()) return count;
  const uint16_t piece = s.source.pieces[s.next_piece++ % s.source.pieces.size()];
  return piece == 0 ? count : std::min(piece, count);
}

// What the read numbered call gives, copied into buffer.
uint16_t answer(double_state& s, int64_t call, uint8_t* buffer, uint16_t count) {
  // The planned failure and empty read come before the look at the stream and consume nothing, so
  // a later read goes on with the same bytes.
  if (call == s.source.failing_read) return read_failed;
  if (call == s.source.empty_read) return 0;
  const uint64_t left = s.source.stream.size() - s.calls.consumed;
  if (left == 0) {
    ++s.calls.reads_past_end;
    return read_failed;
  }
  // The minimum is taken in 64 bits, before the cast, so that a long rest of stream is not cut to
  // its low 16 bits.
  const auto given = static_cast<uint16_t>(std::min<uint64_t>(piece_size(s, count), left));
  std::memcpy(buffer, s.source.stream.data() + s.calls.consumed, given);
  s.calls.consumed += given;
  return given;
}

}  // namespace

void feed(plan source, std::function<void(const read_call&)> observer) {
  release();
  double_state& s = state();
  s.source = std::move(source);
  s.observer = std::move(observer);
  // Seeded anew each time, so the same plan gives the same pieces.
  s.pieces_rng.seed(s.source.random_seed);
  s.next_piece = 0;
  s.calls = record{};
}

// Refers to the live record: it changes with every read, and the next feed() clears it.
const record& seen() { return state().calls; }

void release() {
  double_state& s = state();
  if (s.poisoned != nullptr) ASAN_UNPOISON_MEMORY_REGION(s.poisoned, s.poisoned_size);
  s.poisoned = nullptr;
  s.poisoned_size = 0;
}

namespace {

// Every read: the plan's answer, the poison of what it left unfilled, and
// the observer told.
struct planned_source final : stream_source {
  uint16_t read(uint8_t* buffer, uint16_t count) override {
    double_state& s = state();
    // Must come before the answer: the same buffer may be passed again, and copying into bytes
    // still poisoned would be reported.
    release();
    // Taken before the answer, so the read that ends the input reports false and those after it
    // true.
    const bool ended_before = s.calls.input_ended;
    const auto call = static_cast<int64_t>(s.calls.reads++);
    const uint16_t given = answer(s, call, buffer, count);
    if (given == read_failed || given == 0) s.calls.input_ended = true;
    if (s.source.poison_unfilled) {
      const uint16_t filled = given == read_failed ? 0 : given;
      s.poisoned = buffer + filled;
      // Of 512 bytes asked and 100 given, the last 412 are poisoned; after a failure, all 512.
      s.poisoned_size = count - filled;
      ASAN_POISON_MEMORY_REGION(s.poisoned, s.poisoned_size);
    }
    if (s.observer) s.observer({call, count, given, ended_before});
    return given;
  }
};

}  // namespace

stream_source& source() {
  static planned_source planned;
  return planned;
}

}  // namespace read_source_double
