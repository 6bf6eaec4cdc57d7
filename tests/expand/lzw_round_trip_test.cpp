// Streams from the backup-set writer's encoder come back byte for byte,
// whatever pieces the source hands them out in and whatever the buffers'
// size.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "expand/lzw.h"
#include "expand_seam.h"
#include "lzw_encoder.h"
#include "sample_data.h"

namespace expand_test {
namespace {

struct round_trip_case {
  std::string name;
  // A function rather than the bytes, since cases() runs when the tests are registered; each input
  // is built only inside its own test.
  std::function<std::vector<uint8_t>()> input;
  size_t clear_every;  // codes between clear codes, 0: the table stays full
  uint32_t memory;     // arena size, which sets buffer_size
  uint32_t pieces_seed;
};

constexpr uint32_t full_memory = 655360;
// After the tables (58240) and the 1 KB kept back, about 8000 bytes remain for two buffers, so a
// block is close to 4000 bytes.
constexpr uint32_t small_memory = 58240 + 1024 + 2 * 4000;

void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.name; }

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, ComesBackWhole) {
  const round_trip_case& c = GetParam();
  const std::vector<uint8_t> input = c.input();
  lzw_options options;
  options.clear_every = c.clear_every;
  use_memory(c.memory);
  // Probed after use_memory, because the arena decides the size lzw_expand picks.
  const uint16_t buffer_size = probe_buffer_size();

  source_plan source = in_pieces(lzw_encode(input, options));
  source.random_seed = c.pieces_seed;
  source.random_piece_limit = buffer_size;
  reset_seam(source);
  ASSERT_EQ(lzw_expand(read_source_double::source(), 3), expand_ok);

  // Stops here on unequal sizes: std::mismatch below walks output for the length of input and
  // would run past a shorter one.
  ASSERT_EQ(seam().output.size(), input.size());
  EXPECT_TRUE(seam().output == input) << "first difference at "
                                      << std::mismatch(input.begin(), input.end(), seam().output.begin()).first -
                                             input.begin();
  const std::vector<uint16_t> sizes = seam().write_sizes();
  // With no writes, end() - 1 and back() below would be undefined.
  if (input.empty()) {
    EXPECT_TRUE(sizes.empty());
    return;
  }
  // A block goes out when it is full, so only the last may be short: 1 MiB in blocks of 64000 is
  // 16 full ones and one of 24576.
  EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end() - 1, [&](uint16_t s) { return s == buffer_size; }));
  EXPECT_TRUE(sizes.back() > 0 && sizes.back() <= buffer_size);
  EXPECT_EQ(seam().reads_past_end, 0u);
}

constexpr size_t mib = 1 << 20;

std::vector<round_trip_case> cases() {
  std::vector<round_trip_case> all;
  // In one_byte, strings growing from 1 to 4000 bytes cover 8,002,000 of the 12,582,912 bytes; the
  // rest takes over 1100 strings at the limit.
  const std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> inputs = {
      {"text", [] { return sample_data::text(mib); }},
      {"binary", [] { return sample_data::binary(mib); }},
      {"random", [] { return sample_data::random_bytes(mib / 2); }},
      {"runs", [] { return sample_data::runs(4 * mib); }},
      // Long enough for strings at the 4000-byte limit, and many of them.
      {"one_byte", [] { return sample_data::one_byte(12 * mib); }},
  };
  uint32_t seed = 1;
  for (const auto& [name, input] : inputs) {
    all.push_back({name + "_table_full_64000_byte_blocks", input, 0, full_memory, seed++});
    // 5000 codes pass the widening to 13 bits at place 3839 but not the full table at 16127, so
    // the clear codes interrupt a table still growing.
    all.push_back({name + "_clear_every_5000_codes_small_blocks", input, 5000, small_memory, seed++});
  }
  all.push_back({"text_clear_every_300_codes", [] { return sample_data::text(mib / 4); }, 300, full_memory, seed++});
  all.push_back({"empty", [] { return std::vector<uint8_t>{}; }, 0, full_memory, seed++});
  all.push_back({"one_byte_of_input", [] { return std::vector<uint8_t>{0xA5}; }, 0, small_memory, seed++});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& test_info) { return test_info.param.name; });

// Reads of one byte each: every code is split across reads.
TEST(RoundTripSingleBytes, ComesBackWhole) {
  use_memory(full_memory);
  const std::vector<uint8_t> input = sample_data::text(64 * 1024, 9);
  reset_seam(in_pieces(lzw_encode(input), {1}));
  ASSERT_EQ(lzw_expand(read_source_double::source(), 3), expand_ok);
  EXPECT_TRUE(seam().output == input);
  // Holds only if each read gave its one byte, with no empty read at the end.
  EXPECT_EQ(seam().reads(), seam().consumed);
}

}  // namespace
}  // namespace expand_test
