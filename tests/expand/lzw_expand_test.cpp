// lzw_expand on streams written code by code: the decoding rules of
// docs/stream-format.md, the blocking of reads and writes, and every way
// the expansion ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "code_writer.h"
#include "expand/lzw.h"
#include "expand_seam.h"
#include "support/memory.h"

namespace expand_test {
namespace {

constexpr dos_handle target = 7;
constexpr uint32_t conventional_memory = 655360;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class Expander : public ::testing::Test {
 protected:
  void SetUp() override { use_memory(conventional_memory); }

  // Runs lzw_expand on the stream and checks that the blocks came back.
  int16_t expand(source_plan source, target_plan target_side = {}) {
    reset_seam(std::move(source), target_side);
    const uint32_t free_before = mem_available();
    const int16_t result = lzw_expand(read_source_double::source(), target);
    EXPECT_EQ(mem_available(), free_before) << "a block was not released";
    return result;
  }

  int16_t expand(const std::vector<uint8_t>& stream) { return expand(in_pieces(stream)); }
};

// The letters ABABABA: 65, 66, 258, 260 and the end code, all of 9 bits;
// 260 arrives while it is being defined (docs/stream-format.md, "Example:
// ABABABA", worked code by code).
const std::vector<uint8_t> ababab_stream = {0x20, 0x90, 0xA0, 0x50, 0x48, 0x08, 0x00, 0x00};

TEST_F(Expander, AbababaStreamIsTheseEightBytes) {
  EXPECT_EQ(code_writer().codes({65, 66, 258, 260}).finish(), ababab_stream);
}

TEST_F(Expander, AbababaDecodesToItsSevenLetters) {
  EXPECT_EQ(expand(ababab_stream), expand_ok);
  EXPECT_EQ(seam().output, bytes_of("ABABABA"));
  EXPECT_EQ(seam().write_sizes(), std::vector<uint16_t>{7});
  EXPECT_EQ(seam().last_handle, target);
  ASSERT_EQ(seam().reads(), 1u);
  EXPECT_EQ(seam().events[0].asked, 64000);
}

// The end code starts at bit 36 and the expander looks 25 bits ahead: 61
// bits, but the seven bytes hold 56 (docs/stream-format.md, "Limits").
// What it expanded before goes out.
TEST_F(Expander, WithoutItsLastByteTheStreamAsksForMore) {
  const std::vector<uint8_t> seven(ababab_stream.begin(), ababab_stream.end() - 1);
  EXPECT_EQ(expand(seven), expand_read_failed);
  EXPECT_EQ(seam().reads(), 2u);
  EXPECT_EQ(seam().reads_past_end, 1u);
  EXPECT_EQ(seam().output, bytes_of("ABABABA"));
  EXPECT_EQ(seam().write_sizes(), std::vector<uint16_t>{7});
}

// At the end code the expander says how many whole bytes it holds after
// the end code's bits: the padding here, two bytes.
TEST_F(Expander, EndCodeTellsTheBytesLeftAfterIt) {
  std::vector<uint8_t> stream = ababab_stream;
  reset_seam(in_pieces(stream));
  uint32_t unused = 99;
  EXPECT_EQ(lzw_expand(read_source_double::source(), target, &unused), expand_ok);
  EXPECT_EQ(unused, 2u);
  stream.resize(stream.size() + 1000, 0x55);
  reset_seam(in_pieces(stream, {9}));
  EXPECT_EQ(lzw_expand(read_source_double::source(), target, &unused), expand_ok);
  EXPECT_EQ(seam().consumed, 9u);
  EXPECT_EQ(unused, 2u + 1u);
}

TEST_F(Expander, StreamOfOnlyTheEndCodeWritesNothing) {
  EXPECT_EQ(expand(code_writer().finish()), expand_ok);
  EXPECT_TRUE(seam().events.size() == 1 && seam().events[0].kind == io_event::read);
  EXPECT_EQ(seam().consumed, 4u);
}

TEST_F(Expander, BytesAfterTheEndCodeAreNotUsed) {
  std::vector<uint8_t> stream = ababab_stream;
  stream.insert(stream.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(expand(in_pieces(stream, {8, 1})), expand_ok);
  EXPECT_EQ(seam().output, bytes_of("ABABABA"));
  EXPECT_EQ(seam().consumed, 8u);
}

// Every split of the stream between two reads, in the middle of a code or
// on a byte boundary, decodes as the whole stream does.
TEST_F(Expander, StreamSplitBetweenTwoReadsDecodesAsOne) {
  for (uint16_t first = 1; first < ababab_stream.size(); ++first) {
    const uint16_t second = static_cast<uint16_t>(ababab_stream.size() - first);
    EXPECT_EQ(expand(in_pieces(ababab_stream, {first, second})), expand_ok) << first;
    EXPECT_EQ(seam().output, bytes_of("ABABABA")) << first;
    EXPECT_EQ(seam().reads(), 2u) << first;
  }
}

TEST_F(Expander, StreamReadOneByteAtATime) {
  EXPECT_EQ(expand(in_pieces(ababab_stream, {1})), expand_ok);
  EXPECT_EQ(seam().output, bytes_of("ABABABA"));
  EXPECT_EQ(seam().reads(), 8u);
}

// Literals x1 .. x(k-1), then at place k the entry that code k-1 defined
// (the strings of codes k-2 and k-1 joined), then the end code. Read with
// the wrong width at k, the stream comes apart. The places are the table
// of docs/stream-format.md, "Code width".
struct width_case {
  uint32_t k;
  int width;
};

class WidthChange : public Expander, public ::testing::WithParamInterface<width_case> {};

TEST_P(WidthChange, CodeIsReadWithTheWidthOfItsPlace) {
  const uint32_t k = GetParam().k;
  code_writer writer;
  std::vector<uint8_t> expected;
  for (uint32_t place = 1; place < k; ++place) {
    const auto byte = static_cast<uint8_t>(place * 7 % 251);
    writer.code(byte);
    expected.push_back(byte);
  }
  ASSERT_EQ(writer.next_width(), GetParam().width);
  writer.code(256 + k - 1);
  expected.push_back(expected[k - 3]);
  expected.push_back(expected[k - 2]);
  EXPECT_EQ(expand(writer.finish()), expand_ok);
  EXPECT_EQ(seam().output, expected);
}

INSTANTIATE_TEST_SUITE_P(PlacesAroundEachWidening, WidthChange,
                         ::testing::Values(width_case{254, 9}, width_case{255, 10}, width_case{766, 10},
                                           width_case{767, 11}, width_case{1790, 11}, width_case{1791, 12},
                                           width_case{3838, 12}, width_case{3839, 13}, width_case{7934, 13},
                                           width_case{7935, 14}, width_case{16127, 14},
                                           width_case{16128, 14}));

// Literals up to the last entry, 16383, defined by code 16127; later codes
// define nothing, so 16383 keeps its string. A clear code then starts over
// at 9 bits, and 258 is free again.
TEST_F(Expander, FullTableStaysUntilAClearCode) {
  code_writer writer;
  std::vector<uint8_t> expected;
  auto literal = [&](uint32_t place) {
    const auto byte = static_cast<uint8_t>(place % 256);
    writer.code(byte);
    expected.push_back(byte);
  };
  for (uint32_t place = 1; place <= 16127; ++place) literal(place);
  const std::vector<uint8_t> entry_16383 = {expected[16125], expected[16126]};
  for (uint32_t place = 16128; place <= 16200; ++place) literal(place);
  writer.code(16383);
  expected.insert(expected.end(), entry_16383.begin(), entry_16383.end());
  literal(1);
  writer.code(16383);
  expected.insert(expected.end(), entry_16383.begin(), entry_16383.end());

  writer.code(256);
  ASSERT_EQ(writer.next_width(), 9);
  writer.codes({'Z', 258});  // 258 is being defined: "ZZ"
  expected.insert(expected.end(), {'Z', 'Z', 'Z'});
  EXPECT_EQ(expand(writer.finish()), expand_ok);
  EXPECT_EQ(seam().output, expected);
}

// A clear code first is the literal 0, not a reset: the code after it is
// looked up and defines 258, so 259 is "AB" (after a reset it would be
// "BB", being defined). docs/stream-format.md, "The table": the literal.
TEST_F(Expander, ClearCodeAsTheFirstCodeWritesAZeroByte) {
  EXPECT_EQ(expand(code_writer().codes({256, 'A', 'B', 259}).finish()), expand_ok);
  EXPECT_EQ(seam().output, (std::vector<uint8_t>{0, 'A', 'B', 'A', 'B'}));
}

TEST_F(Expander, ClearCodeAfterAClearCodeWritesAZeroByte) {
  EXPECT_EQ(expand(code_writer().codes({'A', 256, 256, 'B'}).finish()), expand_ok);
  EXPECT_EQ(seam().output, (std::vector<uint8_t>{'A', 0, 'B'}));
}

// 'a', then 258, 259, ...: code j stands for j letters, each being defined
// as it arrives. A string may take 4000 bytes and no more
// (docs/stream-format.md, "Limits").
code_writer run_up_to(uint32_t longest) {
  code_writer writer;
  writer.code('a');
  for (uint32_t length = 2; length <= longest; ++length) writer.code(256 + length);
  return writer;
}

uint64_t run_total(uint32_t longest) { return uint64_t{longest} * (longest + 1) / 2; }

TEST_F(Expander, StringOfFourThousandBytesIsDecoded) {
  EXPECT_EQ(expand(run_up_to(4000).finish()), expand_ok);
  EXPECT_EQ(seam().output.size(), run_total(4000));
  EXPECT_EQ(std::count(seam().output.begin(), seam().output.end(), 'a'),
            static_cast<std::ptrdiff_t>(run_total(4000)));
}

// Corrupt data, for the caller to report: nothing printed, nothing of the
// long string written, and the bytes before it (the full blocks and what
// waits in out_buf) go out.
TEST_F(Expander, StringOfFourThousandAndOneBytesIsCorruptData) {
  const std::vector<uint8_t> stream = run_up_to(4001).finish();
  testing::internal::CaptureStdout();
  EXPECT_EQ(expand(stream), expand_corrupt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(seam().cursor_shows, 0u);
  EXPECT_EQ(seam().output.size(), run_total(4000));
  const std::vector<uint16_t> sizes = seam().write_sizes();
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 64000);
}

// In a damaged stream an entry can be its own prefix: literal 258, then a
// code that defines 258 with the prefix 258.
TEST_F(Expander, LoopingChainOfEntriesIsCorruptData) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(expand(code_writer().codes({258, 'A', 258}).finish()), expand_corrupt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(seam().output, (std::vector<uint8_t>{2, 'A'}));
}

// Literals for exactly buffer_size bytes of output: the last one fills
// out_buf and is written at once; the end code then has nothing to write.
TEST_F(Expander, OutputOfExactlyBufferSizeIsOneWrite) {
  for (uint32_t memory : {conventional_memory, 65536u + 58240u + 1024u + 4096u}) {
    use_memory(memory);
    const uint16_t buffer_size = probe_buffer_size();
    code_writer writer;
    for (uint32_t i = 0; i < buffer_size; ++i) writer.code(i % 256);
    EXPECT_EQ(expand(writer.finish()), expand_ok);
    EXPECT_EQ(seam().write_sizes(), std::vector<uint16_t>{buffer_size}) << memory;
    EXPECT_EQ(seam().events.back().kind, io_event::write);
  }
}

TEST_F(Expander, OutputGoesInBlocksOfBufferSizeAndTheRestAtTheEnd) {
  use_memory(58240 + 1024 + 2 * 1000 + 256);
  const uint16_t buffer_size = probe_buffer_size();
  ASSERT_LT(buffer_size, 1200);
  const std::vector<uint8_t> stream = run_up_to(200).finish();
  EXPECT_EQ(expand(stream), expand_ok);
  const uint64_t total = run_total(200);
  std::vector<uint16_t> expected(total / buffer_size, buffer_size);
  expected.push_back(static_cast<uint16_t>(total % buffer_size));
  EXPECT_EQ(seam().write_sizes(), expected);
  EXPECT_EQ(seam().output, std::vector<uint8_t>(total, 'a'));
  for (const io_event& e : seam().events) {
    if (e.kind == io_event::read) {
      EXPECT_EQ(e.asked, buffer_size);
    }
  }
}

// Arenas too small for one of the five blocks: the tables themselves
// (58240 bytes with their control blocks), or the buffers, when what is
// free after the tables is below the 1 KB kept back (the buffers are then
// taken as 64000 bytes, which are not there) or leaves halves of 0 bytes.
class TooLittleMemory : public Expander, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TooLittleMemory, NothingIsReadOrWritten) {
  use_memory(GetParam());
  EXPECT_EQ(expand(ababab_stream), expand_no_memory);
  EXPECT_TRUE(seam().events.empty());
}

INSTANTIATE_TEST_SUITE_P(Arenas, TooLittleMemory,
                         ::testing::Values(16, 4096, 40000, 58224, 58240, 59296, 59312));

// 16 bytes more than the last of those leaves 1040 free: buffers of 8.
TEST_F(Expander, SmallestArenaExpandsInBlocksOfEightBytes) {
  use_memory(59328);
  ASSERT_EQ(probe_buffer_size(), 8);
  EXPECT_EQ(expand(run_up_to(20).finish()), expand_ok);
  EXPECT_EQ(seam().output, std::vector<uint8_t>(run_total(20), 'a'));
  const std::vector<uint16_t> sizes = seam().write_sizes();
  EXPECT_EQ(sizes.size(), (run_total(20) + 7) / 8);
  EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end() - 1, [](uint16_t size) { return size == 8; }));
}

TEST_F(Expander, ShortWriteEndsTheExpansionAtOnce) {
  use_memory(58240 + 1024 + 2 * 1000 + 256);
  const uint16_t buffer_size = probe_buffer_size();
  EXPECT_EQ(expand(in_pieces(run_up_to(300).finish()), short_write_at(1, 10)), expand_write_failed);
  EXPECT_EQ(seam().write_sizes(), (std::vector<uint16_t>{buffer_size, 10}));
  EXPECT_EQ(seam().events.back().kind, io_event::write);
}

TEST_F(Expander, ShortWriteAtTheEndCode) {
  EXPECT_EQ(expand(in_pieces(ababab_stream), short_write_at(0, 6)), expand_write_failed);
  EXPECT_EQ(seam().write_sizes(), std::vector<uint16_t>{6});
}

// What the target took is counted for the caller however the expansion
// ends (a device keeps it whatever becomes of the file): at the end code,
// after a short write, and after a read that fails with bytes expanded.
TEST_F(Expander, TheBytesTheTargetTookAreCounted) {
  use_memory(58240 + 1024 + 2 * 1000 + 256);
  const uint16_t buffer_size = probe_buffer_size();
  const std::vector<uint8_t> seven(ababab_stream.begin(), ababab_stream.end() - 1);
  struct counted_case {
    const char* name;
    source_plan source;
    target_plan target_side;
    int16_t result;
    uint32_t taken;
  };
  const std::vector<counted_case> cases = {
      {"the end code", in_pieces(ababab_stream), {}, expand_ok, 7},
      {"a short write", in_pieces(run_up_to(300).finish()), short_write_at(1, 10), expand_write_failed,
       buffer_size + 10u},
      {"a failed read", in_pieces(seven), {}, expand_read_failed, 7},
  };
  for (const counted_case& c : cases) {
    reset_seam(c.source, c.target_side);
    uint32_t written = 12345;
    EXPECT_EQ(lzw_expand(read_source_double::source(), target, nullptr, &written), c.result) << c.name;
    EXPECT_EQ(written, c.taken) << c.name;
  }
  use_memory(16);
  reset_seam(in_pieces(ababab_stream));
  uint32_t written = 12345;
  EXPECT_EQ(lzw_expand(read_source_double::source(), target, nullptr, &written), expand_no_memory);
  EXPECT_EQ(written, 0u);
}

// A failed read, or one that gives nothing, ends the expansion with what
// was read so far unused beyond it, and what was expanded from it written
// in one write.
struct read_failure_case {
  int64_t failing_read;
  int64_t empty_read;
};

class ReadFailure : public Expander, public ::testing::WithParamInterface<read_failure_case> {};

TEST_P(ReadFailure, EndsTheExpansion) {
  source_plan source = in_pieces(run_up_to(100).finish(), {5});
  source.failing_read = GetParam().failing_read;
  source.empty_read = GetParam().empty_read;
  EXPECT_EQ(expand(source), expand_read_failed);
  const int64_t last = std::max(GetParam().failing_read, GetParam().empty_read);
  EXPECT_EQ(static_cast<int64_t>(seam().reads()), last + 1);
  EXPECT_EQ(seam().writes(), last == 0 ? 0u : 1u);
  EXPECT_TRUE(std::all_of(seam().output.begin(), seam().output.end(), [](uint8_t byte) { return byte == 'a'; }));
  EXPECT_EQ(seam().consumed, static_cast<uint64_t>(5 * last));
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadFailure,
                         ::testing::Values(read_failure_case{0, -1}, read_failure_case{3, -1},
                                           read_failure_case{-1, 0}, read_failure_case{-1, 7}));

}  // namespace
}  // namespace expand_test
