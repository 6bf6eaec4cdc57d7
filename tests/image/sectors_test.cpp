// Sectors in memory (the decoded archive image), and the reads of a host
// that fails: a run read whole, else sector by sector with DOS's tries.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dos/dos.h"
#include "dos/disk/sectors.h"

namespace {

std::vector<uint8_t> numbered_sectors(uint64_t count) {
  std::vector<uint8_t> bytes(count * dos_sector_bytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / dos_sector_bytes);
  return bytes;
}

TEST(MemorySectors, ReadUpToTheFirstThatCannotBeRead) {
  std::vector<uint8_t> bytes = numbered_sectors(8);
  bytes.resize(bytes.size() - 100);  // the last sector only in part
  memory_sectors sectors(bytes, {false, false, true, false, false, false});  // no flags for 6 and 7
  EXPECT_EQ(sectors.sector_count(), 7u);
  struct read_case {
    uint64_t first;
    uint32_t count;
    uint16_t error;
    uint32_t good;
  };
  for (const read_case& read : {read_case{0, 2, dos_ok, 2}, read_case{0, 3, dos_data_error, 2},
                                read_case{2, 1, dos_data_error, 0}, read_case{3, 3, dos_ok, 3},
                                read_case{3, 4, dos_data_error, 3}, read_case{7, 1, dos_data_error, 0},
                                read_case{100, 1, dos_data_error, 0}, read_case{1, 0, dos_ok, 0}}) {
    std::vector<uint8_t> out(uint64_t{read.count} * dos_sector_bytes, 0xAA);
    uint32_t good = 99;
    EXPECT_EQ(sectors.read(read.first, read.count, out, &good), read.error) << read.first << "+" << read.count;
    EXPECT_EQ(good, read.good) << read.first << "+" << read.count;
    for (uint32_t i = 0; i < good; ++i) EXPECT_EQ(out[i * dos_sector_bytes], read.first + i);
  }
  EXPECT_FALSE(sectors.changed());
}

// A host whose sectors fail a given number of times each before they read
// (or for good), or report no medium.
struct flaky_host {
  std::map<uint64_t, int> failures;  // sector -> reads that fail; -1 for ever
  uint64_t no_medium_at = UINT64_MAX;
  int requests = 0;

  run_result read(uint64_t first, uint32_t count, std::span<uint8_t> out) {
    ++requests;
    for (uint64_t s = first; s < first + count; ++s) {
      if (s == no_medium_at) return run_result::no_medium;
      auto failing = failures.find(s);
      if (failing != failures.end() && failing->second != 0) {
        // A failure of a run counts for its first failing sector only.
        if (failing->second > 0) --failing->second;
        return run_result::failed;
      }
    }
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(first + i / dos_sector_bytes);
    return run_result::read;
  }
};

TEST(ReadWithRetries, GivesEachSectorThreeTries) {
  struct retry_case {
    const char* name;
    std::map<uint64_t, int> failures;
    uint64_t no_medium_at;
    uint16_t error;
    uint32_t good;
    int requests;
  };
  for (const retry_case& retry : {
           retry_case{"sound", {}, UINT64_MAX, dos_ok, 8, 1},
           // The run fails once; sector 3's own first try reads.
           retry_case{"fails_once", {{3, 1}}, UINT64_MAX, dos_ok, 8, 1 + 8},
           // The run and two tries of sector 3 fail, the third reads.
           retry_case{"third_try_reads", {{3, 3}}, UINT64_MAX, dos_ok, 8, 1 + 3 + 3 + 4},
           retry_case{"three_tries_fail", {{3, 4}}, UINT64_MAX, dos_data_error, 3, 1 + 3 + 3},
           retry_case{"bad_for_ever", {{5, -1}}, UINT64_MAX, dos_data_error, 5, 1 + 5 + 3},
           retry_case{"no_medium", {}, 0, dos_drive_not_ready, 0, 1},
       }) {
    SCOPED_TRACE(retry.name);
    flaky_host host{retry.failures, retry.no_medium_at};
    std::vector<uint8_t> out(8 * dos_sector_bytes);
    uint32_t good = 99;
    const uint16_t error = read_with_retries(
        [&](uint64_t first, uint32_t count, std::span<uint8_t> into) { return host.read(first, count, into); }, 0,
        8, out, &good, 3);
    EXPECT_EQ(error, retry.error);
    EXPECT_EQ(good, retry.good);
    EXPECT_EQ(host.requests, retry.requests);
    for (uint32_t i = 0; i < good; ++i) EXPECT_EQ(out[i * dos_sector_bytes], i);
  }
}

// Ranges told in any order, overlapping, touching or apart, come out
// sorted and merged: a sector told of twice is one sector, and two ranges
// that meet are one.
TEST(SectorNotes, MergeWhatIsToldIntoSortedRanges) {
  struct notes_case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> told;
    sector_ranges kept;
  };
  const notes_case cases[] = {
      {"nothing", {}, {}},
      {"one sector", {{5, 5}}, {{5, 5}}},
      {"apart, out of order", {{9, 9}, {1, 2}, {5, 5}}, {{1, 2}, {5, 5}, {9, 9}}},
      {"adjacent ones join", {{3, 3}, {4, 4}, {2, 2}}, {{2, 4}}},
      {"the same twice", {{7, 7}, {7, 7}}, {{7, 7}}},
      {"one covers several", {{2, 2}, {5, 6}, {9, 9}, {1, 10}}, {{1, 10}}},
      {"one bridges two", {{1, 3}, {7, 9}, {4, 6}}, {{1, 9}}},
      {"overlapping ends", {{4, 8}, {1, 5}, {8, 12}}, {{1, 12}}},
      {"sector 0 and the last there is", {{0, 0}, {UINT64_MAX, UINT64_MAX}}, {{0, 0}, {UINT64_MAX, UINT64_MAX}}},
      {"a range backwards is nothing", {{5, 4}}, {}},
  };
  for (const notes_case& c : cases) {
    SCOPED_TRACE(c.name);
    sector_notes notes;
    for (const auto& [first, last] : c.told) notes.unreadable(first, last);
    EXPECT_EQ(notes.unreadable_ranges(), c.kept);
    EXPECT_TRUE(notes.later_revolution_ranges().empty());
    sector_notes copy;
    copy.unreadable(3, 3);
    copy.add_all(notes);
    sector_notes expected;
    for (const auto& [first, last] : c.kept) expected.unreadable(first, last);
    expected.unreadable(3, 3);
    EXPECT_EQ(copy.unreadable_ranges(), expected.unreadable_ranges());
  }
  sector_notes later;
  later.later_revolution(10, 12);
  later.later_revolution(11, 11);
  later.later_revolution(20, 20);
  EXPECT_EQ(later.later_revolution_count(), 4u);
  EXPECT_TRUE(later.unreadable_ranges().empty());
}

// A decoded archive image tells its flagged sectors, and those that have
// no flag of their own, without a read.
TEST(MemorySectors, TellTheirFlaggedSectors) {
  std::vector<bool> flags(6, false);
  flags[1] = flags[2] = true;
  memory_sectors sectors(std::vector<uint8_t>(8 * dos_sector_bytes, 0), flags);
  sector_notes notes;
  sectors.note_known_sectors(notes);
  EXPECT_EQ(notes.unreadable_ranges(), (sector_ranges{{1, 2}, {6, 7}}));
}

}  // namespace
