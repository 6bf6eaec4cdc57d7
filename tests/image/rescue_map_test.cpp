// The GNU ddrescue map parser: the map as ddrescue and ddrescuelog write
// it (comments, the status line, blocks in hex), every status that is not
// '+' unfinished, gaps and a short map unfinished too, and text that is no
// map refused with the line named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/disk/rescue_map.h"

namespace {

struct map_case {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores, as GoogleTest demands.
  const char* name;
  const char* text;
  // Half-open areas, begin included and end not, in ascending order. A case that expects a refusal
  // leaves this empty, and it is not compared.
  std::vector<byte_area> unfinished;
  const char* refusal;  // "" when the map parses
};

class RescueMaps : public ::testing::TestWithParam<map_case> {};

TEST_P(RescueMaps, ParseIntoTheAreasNotFinished) {
  const map_case& map_text = GetParam();
  rescue_map map;
  std::string why;
  const bool parsed = parse_rescue_map(map_text.text, &map, &why);
  // A refused text is judged by its exact message alone; the test returns before it looks at the
  // areas in the map.
  if (*map_text.refusal != '\0') {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(why, map_text.refusal);
    return;
  }
  ASSERT_TRUE(parsed) << why;
  // Has to stop the test on a mismatch, since the loop below indexes both lists by the one size.
  ASSERT_EQ(map.unfinished.size(), map_text.unfinished.size());
  for (size_t i = 0; i < map.unfinished.size(); ++i) {
    EXPECT_EQ(map.unfinished[i].begin, map_text.unfinished[i].begin) << i;
    EXPECT_EQ(map.unfinished[i].end, map_text.unfinished[i].end) << i;
  }
}

// The end of the area that follows the last block: a map says nothing of the bytes after it, so
// they count as unfinished up to the largest offset.
constexpr uint64_t to_end = UINT64_MAX;

// In the first case sector 5 begins at 5 * 512 = 0xA00 and three sectors end at 0x1000; the last
// block ends at 0xCA00 + 0x15B600 = 1474560, where the open tail starts. Neighbouring unfinished
// blocks come out as one area even when their statuses differ, so four blocks of 0x100 give 0 to
// 0x400, and an unfinished last block joins the tail. In "past_2_64" each number fits 64 bits but
// their sum does not; in "number_too_large" the position itself needs 65.
INSTANTIATE_TEST_SUITE_P(
    Texts, RescueMaps,
    ::testing::Values(
        // As ddrescuelog --create-mapfile=-+ writes it for sectors 5 to 7
        // and 100 of a 1.44 MB floppy.
        map_case{"ddrescuelog",
                 "# Mapfile. Created by GNU ddrescuelog version 1.27\n"
                 "# Command line: ddrescuelog -b 512 -s 1474560 --create-mapfile=-+ t.map\n"
                 "# Start time:   2026-12-31 10:39:51\n"
                 "# current_pos  current_status  current_pass\n"
                 "0x00000000     ?               1\n"
                 "#      pos        size  status\n"
                 "0x00000000  0x00000A00  +\n"
                 "0x00000A00  0x00000600  -\n"
                 "0x00001000  0x0000B800  +\n"
                 "0x0000C800  0x00000200  -\n"
                 "0x0000CA00  0x0015B600  +\n",
                 {{0xA00, 0x1000}, {0xC800, 0xCA00}, {1474560, to_end}},
                 ""},
        map_case{"every_status_but_finished",
                 "0 + 1\n0 0x100 ?\n0x100 0x100 *\n0x200 0x100 /\n0x300 0x100 -\n0x400 0x100 +\n0x500 0x100 -\n",
                 {{0, 0x400}, {0x500, to_end}},
                 ""},
        map_case{"old_status_line_and_decimal", "1024 +\n0 1024 +\n1024 512 -\n1536 512 +\n",
                 {{1024, 1536}, {2048, to_end}}, ""},
        map_case{"annotated_and_crlf", "0x0 + 1\r\n0x0 0x200 + # 0 512\r\n0x200 0x200 - # 512 512\r\n",
                 {{0x200, to_end}}, ""},
        map_case{"a_gap_between_blocks", "0 + 1\n0 512 +\n1024 512 +\n", {{512, 1024}, {1536, to_end}}, ""},
        map_case{"no_blocks", "# nothing rescued yet\n0 ? 1\n", {{0, to_end}}, ""},
        map_case{"empty", "", {}, "not a GNU ddrescue map file: it has no status line"},
        map_case{"text", "hello world\n", {}, "not a GNU ddrescue map file: line 1 is not its status line"},
        map_case{"bad_status", "0 + 1\n0 512 x\n", {}, "not a GNU ddrescue map file: line 2 is not \"pos size status\""},
        map_case{"two_fields", "0 + 1\n0 512\n", {}, "not a GNU ddrescue map file: line 2 is not \"pos size status\""},
        map_case{"octal_looking", "0 + 1\n010 512 +\n", {},
                 "not a GNU ddrescue map file: line 2 is not \"pos size status\""},
        map_case{"overlap", "0 + 1\n0 1024 +\n512 512 -\n", {},
                 "not a GNU ddrescue map file: line 3 overlaps the block before it"},
        map_case{"past_2_64", "0 + 1\n0xFFFFFFFFFFFFFF00 0x200 +\n", {},
                 "not a GNU ddrescue map file: line 2 ends past 2^64"},
        map_case{"number_too_large", "0 + 1\n0x10000000000000000 0x200 +\n", {},
                 "not a GNU ddrescue map file: line 2 is not \"pos size status\""}),
    [](const ::testing::TestParamInfo<map_case>& test) { return std::string(test.param.name); });

// The blocks leave 1000 to 1024, 2024 to 2025 and everything from 12025 on unfinished.
TEST(RescueMap, FindsTheFirstUnfinishedByteOfARange) {
  rescue_map map;
  std::string why;
  ASSERT_TRUE(parse_rescue_map("0 + 1\n0 1000 +\n1000 24 -\n1024 1000 +\n2024 1 ?\n2025 10000 +\n", &map, &why)) << why;
  struct range_case {
    // Equal to end when the range holds no unfinished byte, as end itself is outside the range.
    uint64_t begin, end, first;
  };
  // A range that begins inside an unfinished area gives its own begin: 1010 lies in 1000 to 1024,
  // and 20000 in the tail. Of 2025 to 12026 only the last byte, 12025, is unfinished.
  for (const range_case& range : {range_case{0, 512, 512}, range_case{0, 1001, 1000}, range_case{512, 1024, 1000},
                                  range_case{1010, 1020, 1010}, range_case{1024, 2024, 2024},
                                  range_case{1024, 2048, 2024}, range_case{2025, 12025, 12025},
                                  range_case{2025, 12026, 12025}, range_case{20000, 30000, 20000}}) {
    EXPECT_EQ(first_unfinished_byte(map, range.begin, range.end), range.first) << range.begin << "-" << range.end;
  }
}

// A map may not take more memory than a disk's: too many areas refuse it.
TEST(RescueMap, RefusesAMapOfTooManyAreas) {
  std::string text = "0 + 1\n";
  // Runs once more than the limit, so the blocks alone give one area too many.
  for (uint64_t i = 0; i <= rescue_map_most_areas; ++i) {
    // The finished half of each 1024 bytes keeps the unfinished halves apart; without it they
    // would merge into a single area and the map would parse.
    text += std::to_string(i * 1024) + " 512 -\n" + std::to_string(i * 1024 + 512) + " 512 +\n";
  }
  rescue_map map;
  std::string why;
  EXPECT_FALSE(parse_rescue_map(text, &map, &why));
  // The limit is written out here while the loop follows the constant, so a change of the constant
  // calls for a look at this text too.
  EXPECT_EQ(why, "a GNU ddrescue map file with more than 100000 unfinished areas");
}

}  // namespace
