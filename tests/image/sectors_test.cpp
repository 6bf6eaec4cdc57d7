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

}  // namespace
