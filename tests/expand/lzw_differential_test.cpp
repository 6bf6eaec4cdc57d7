// lzw_expand held to the plain reference expander on many streams, valid
// and damaged, read in random pieces through buffers of random size: the
// same bytes out, the same reads and writes in the same order, the same
// result, and the end for a string that is too long at the same point.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "code_writer.h"
#include "expand/lzw.h"
#include "expand_seam.h"
#include "lzw_encoder.h"
#include "reference_expander.h"
#include "sample_data.h"

namespace expand_test {
namespace {

struct trial {
  std::vector<uint8_t> stream;
  uint32_t memory;
  uint32_t pieces_seed;
  uint16_t piece_limit;  // 0: whole buffers
  target_plan target;
  int64_t failing_read;
};

struct observed {
  seam_record record;
  reference_outcome outcome;
  std::string printed;
};

source_plan plan_for(const trial& t, uint16_t buffer_size) {
  source_plan source = in_pieces(t.stream);
  if (t.piece_limit != 0) {
    source.random_seed = t.pieces_seed;
    source.random_piece_limit = std::min(t.piece_limit, buffer_size);
  }
  source.failing_read = t.failing_read;
  return source;
}

observed run_lzw_expand(const trial& t) {
  use_memory(t.memory);
  reset_seam(plan_for(t, probe_buffer_size()), t.target);
  observed seen{};
  testing::internal::CaptureStdout();
  const int16_t result = lzw_expand(read_source_double::source(), 5);
  seen.outcome = {result, result == expand_corrupt};
  seen.printed = testing::internal::GetCapturedStdout();
  seen.record = seam();
  return seen;
}

observed run_reference(const trial& t) {
  use_memory(t.memory);
  const uint16_t buffer_size = probe_buffer_size();
  reset_seam(plan_for(t, buffer_size), t.target);
  observed seen{};
  seen.outcome = reference_expand(5, buffer_size);
  seen.record = seam();
  return seen;
}

uint32_t draw(std::mt19937& rng, uint32_t below) { return static_cast<uint32_t>(rng() % below); }

std::vector<uint8_t> some_input(std::mt19937& rng) {
  const size_t size = draw(rng, 4) == 0 ? draw(rng, 150000) : draw(rng, 20000);
  const uint32_t seed = draw(rng, 1000) + 1;
  switch (draw(rng, 5)) {
    case 0: return sample_data::text(size, seed);
    case 1: return sample_data::binary(size, seed);
    case 2: return sample_data::random_bytes(size, seed);
    case 3: return sample_data::runs(size, seed);
    default: return sample_data::one_byte(size, static_cast<uint8_t>(seed));
  }
}

std::vector<uint8_t> encoded(std::mt19937& rng) {
  const std::vector<uint8_t> input = some_input(rng);
  lzw_options options;
  if (draw(rng, 2) == 0) options.clear_every = 1 + draw(rng, 9000);
  for (uint32_t i = draw(rng, 4); i > 0 && !input.empty(); --i) options.clear_at.push_back(draw(rng, 1 << 30) % input.size());
  std::sort(options.clear_at.begin(), options.clear_at.end());
  return lzw_encode(input, options);
}

// Codes of every kind at the widths their places call for: literals,
// entries defined and not yet defined, the entry being defined, clear codes
// anywhere (first ones included) and now and then an end code.
std::vector<uint8_t> random_codes(std::mt19937& rng) {
  code_writer writer;
  const uint32_t count = draw(rng, 5) == 0 ? 8000 + draw(rng, 12000) : 1 + draw(rng, 2000);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t place = writer.next_place();
    const uint32_t widest = (1u << writer.next_width()) - 1;
    const uint32_t next_code = place >= 2 ? std::min(256 + place, widest) : 258;
    const uint32_t roll = draw(rng, 1000);
    uint32_t value = 0;
    if (roll < 450) {
      value = draw(rng, 256);
    } else if (roll < 750) {
      value = next_code > 258 ? 258 + draw(rng, next_code - 258) : draw(rng, 256);
    } else if (roll < 860) {
      value = next_code;
    } else if (roll < 960) {
      value = draw(rng, widest + 1);
    } else if (roll < 998) {
      value = 256;
    } else {
      value = 257;
    }
    writer.code(value);
  }
  std::vector<uint8_t> stream = draw(rng, 10) == 0 ? writer.bytes() : writer.finish();
  if (draw(rng, 20) == 0 && !stream.empty()) stream.resize(draw(rng, static_cast<uint32_t>(stream.size())));
  return stream;
}

std::vector<uint8_t> some_stream(std::mt19937& rng) {
  switch (draw(rng, 6)) {
    case 0:
    case 1: return encoded(rng);
    case 2: {  // bits flipped
      std::vector<uint8_t> stream = encoded(rng);
      for (uint32_t flips = 1 + draw(rng, 4); flips > 0; --flips) {
        const uint32_t bit = draw(rng, static_cast<uint32_t>(stream.size() * 8));
        stream[bit / 8] = static_cast<uint8_t>(stream[bit / 8] ^ (0x80 >> (bit % 8)));
      }
      return stream;
    }
    case 3: {  // cut short
      std::vector<uint8_t> stream = encoded(rng);
      stream.resize(draw(rng, static_cast<uint32_t>(stream.size())));
      return stream;
    }
    case 4: return random_codes(rng);
    default: return sample_data::random_bytes(draw(rng, 5000), draw(rng, 1000));
  }
}

// Arenas with buffers of 64000 and the sixth block: room for a window of
// 256 KiB, for one of 128 KiB, and for none.
constexpr uint32_t fast_arenas[] = {655360, 500000, 440000};

trial some_trial(std::mt19937& rng) {
  trial t{};
  t.stream = some_stream(rng);
  // From 8-byte buffers to the full 64000; the fast arenas leave room for
  // the expander's sixth block (its fast way) with and without its window,
  // 200000 has buffers of 64000 but no room for the sixth block.
  const uint32_t arena = draw(rng, 7);
  t.memory = arena < 3 ? fast_arenas[arena] : arena == 3 ? 200000 : 59328 + 16 * draw(rng, 8200);
  t.pieces_seed = draw(rng, 100000) + 1;
  static const uint16_t piece_limits[] = {0, 0, 1, 3, 17, 500, 64000};
  t.piece_limit = piece_limits[draw(rng, std::size(piece_limits))];
  t.target = draw(rng, 8) == 0 ? short_write_at(draw(rng, 5), static_cast<uint16_t>(draw(rng, 8))) : target_plan{};
  t.failing_read = draw(rng, 10) == 0 ? static_cast<int64_t>(draw(rng, 20)) : -1;
  return t;
}

void expect_same(const observed& fast, const observed& plain, const std::string& where) {
  EXPECT_EQ(fast.outcome, plain.outcome) << where;
  EXPECT_EQ(fast.printed, plain.printed) << where;
  EXPECT_EQ(fast.record.cursor_shows, 0u) << where;
  EXPECT_EQ(fast.record.consumed, plain.record.consumed) << where;
  EXPECT_EQ(fast.record.reads_past_end, plain.record.reads_past_end) << where;
  ASSERT_EQ(fast.record.events.size(), plain.record.events.size()) << where;
  for (size_t i = 0; i < fast.record.events.size(); ++i) {
    const io_event& a = fast.record.events[i];
    const io_event& b = plain.record.events[i];
    ASSERT_TRUE(a == b) << where << ": call " << i << " is " << (a.kind == io_event::read ? "read " : "write ")
                        << a.asked << "/" << a.given << ", expected " << (b.kind == io_event::read ? "read " : "write ")
                        << b.asked << "/" << b.given;
  }
  EXPECT_TRUE(fast.record.output == plain.record.output) << where;
}

// Seeds 1 to 600 in three runs; each trial says its seed when it differs.
class Differential : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Differential, LzwExpandMatchesTheReferenceOnFuzzedStreams) {
  for (uint32_t seed = GetParam(); seed < GetParam() + 200; ++seed) {
    std::mt19937 rng(seed);
    const trial t = some_trial(rng);
    expect_same(run_lzw_expand(t), run_reference(t), "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1, 201, 401));

// The same streams fed one byte per read into the smallest buffers, so
// that a refill comes before nearly every code.
TEST(DifferentialSingleBytes, LzwExpandMatchesTheReferenceByteByByte) {
  for (uint32_t seed = 1001; seed <= 1100; ++seed) {
    std::mt19937 rng(seed);
    trial t = some_trial(rng);
    t.memory = 59328 + 16 * draw(rng, 8);
    t.piece_limit = 1;
    expect_same(run_lzw_expand(t), run_reference(t), "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

// Streams whose output runs to megabytes: strings that lie far back, in a
// table that stays full or (with a clear code every 3836 codes, so that
// the codes stop at 12 bits) one that fills again and again for the whole
// stream, and damage far into the stream.
TEST(DifferentialLongStreams, LzwExpandMatchesTheReference) {
  const size_t mib = size_t{1} << 20;
  const std::vector<std::vector<uint8_t>> inputs = {
      sample_data::text(3 * mib, 21), sample_data::binary(2 * mib, 22), sample_data::runs(6 * mib, 23),
      sample_data::one_byte(3 * mib, 'q'), sample_data::random_bytes(2 * mib, 24)};
  lzw_options refilling{};
  refilling.clear_every = 3836;
  uint32_t seed = 5000;
  for (const std::vector<uint8_t>& input : inputs) {
    for (const bool damaged : {false, true}) {
      for (const lzw_options& options : {lzw_options{}, refilling}) {
        std::mt19937 rng(++seed);
        trial t{};
        t.stream = lzw_encode(input, options);
        if (damaged) {
          for (int flips = 0; flips < 3; ++flips) {
            const size_t bit = t.stream.size() * 8 / 2 + draw(rng, static_cast<uint32_t>(t.stream.size() * 4));
            t.stream[bit / 8] = static_cast<uint8_t>(t.stream[bit / 8] ^ (0x80 >> (bit % 8)));
          }
        }
        // Whole streams through the fast way, whose strings cross many block
        // boundaries of 64000 and come round the window many times, with
        // each size of window and without; damaged ones through either way.
        t.memory = !damaged || draw(rng, 2) == 0 ? fast_arenas[draw(rng, 3)] : 59328 + 16 * draw(rng, 500);
        t.pieces_seed = seed;
        t.piece_limit = 64000;
        t.failing_read = -1;
        expect_same(run_lzw_expand(t), run_reference(t), "seed " + std::to_string(seed));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace expand_test
