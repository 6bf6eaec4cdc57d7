// The drive's answer to the disk that the program wants: a disk of another
// set is told by the first disks of this set's files and passed over, and
// never a disk that may be this set's; and why no disk of the sequence
// holds the disk, when a disk of it could not be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "scratch_dir.h"

namespace {

class WantedDisk : public ::testing::Test {
 protected:
  void TearDown() override { host_reset(); }

  // A folder for a disk, holding the files named.
  std::string disk(const std::string& name, const std::vector<std::string>& files) {
    const std::string folder = scratch.make_dir(name);
    for (const std::string& file : files) scratch.write_file(name + "/" + file, "x");
    return folder;
  }

  // Drive A: the disks in order, with --keep-going.
  void configure(const std::vector<std::string>& disks) {
    host_reset();
    std::vector<std::string> options{"--keep-going"};
    for (const std::string& path : disks) options.push_back("--drive=A=" + path);
    std::string error;
    ASSERT_TRUE(host_configure(std::span<const std::string>(options), &error)) << error;
  }

  scratch_dir scratch;
};

// The set: six files, the first three begun on disk 1, the next two on
// disk 2, the last on disk 3. A candidate for disk 2 stands before this
// set's disk 2 in the sequence.
TEST_F(WantedDisk, ADiskOfAnotherSetIsPassedOverAndNoDiskThatMayBeThisSets) {
  struct row {
    const char* name;
    std::vector<int16_t> first_disks;
    std::vector<std::string> candidate;
    bool candidate_taken;
  };
  const std::vector<int16_t> set{1, 1, 1, 2, 2, 3};
  const std::vector<row> rows = {
      {"numbered past the set's files", set, {"FILE0007.2", "FILE0012.2"}, false},
      {"of a file begun on a later disk", set, {"FILE0006.2"}, false},
      {"numbered 0", set, {"FILE0000.2"}, false},
      {"one volume that may be this set's", set, {"FILE0006.2", "FILE0005.2"}, true},
      {"a file begun on an earlier disk runs on", set, {"FILE0002.2"}, true},
      {"a file begun where the catalogue names no disk", {1, 1, 1, 2, 2, 0}, {"FILE0006.2"}, true},
      {"a first disk below 0", {1, 1, 1, 2, 2, -3}, {"FILE0006.2"}, true},
      {"nothing told of the set", {}, {"FILE0007.2"}, true},
      {"volumes of another disk beside", set, {"FILE0007.2", "FILE0004.3"}, false},
  };
  int count = 0;
  for (const row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = std::to_string(count++);
    std::vector<std::string> candidate = row.candidate;
    candidate.push_back("CANDIDAT.E");
    configure({disk("one" + tag, {"RESTINFO", "FILE0001.1"}), disk("cand" + tag, candidate),
               disk("two" + tag, {"FILE0003.2", "FILE0004.2", "FILE0005.2"})});
    dos_tell_set_first_disks(0, row.first_disks.data(), static_cast<uint16_t>(row.first_disks.size()));
    ASSERT_EQ(dos_want_disk(0, "FILE????.2"), dos_ok);
    dos_file_status status{};
    EXPECT_EQ(dos_stat("A:\\CANDIDAT.E", &status) == dos_ok, row.candidate_taken);
    EXPECT_EQ(dos_stat("A:\\FILE0004.2", &status) == dos_ok, !row.candidate_taken);
  }
}

// A disk of another set that is the only one for the disk: none holds it,
// and it is not counted among those given.
TEST_F(WantedDisk, ADiskOfAnotherSetAloneLeavesTheDiskNotGiven) {
  const std::vector<int16_t> set{1, 1, 1, 2, 2, 3};
  configure({disk("one", {"RESTINFO", "FILE0001.1"}), disk("other", {"FILE0009.2"}), disk("three", {"FILE0006.3"})});
  dos_tell_set_first_disks(0, set.data(), static_cast<uint16_t>(set.size()));
  EXPECT_EQ(dos_want_disk(0, "FILE????.2"), dos_file_not_found);
  EXPECT_EQ(dos_wanted_disk_lack(0), dos_lack_not_given);
}

// The set's disks that no usable disk holds, from 1 to the highest given
// or asked for, counted against the disks that could not be used.
TEST_F(WantedDisk, WhyNoDiskHoldsItCountsTheDisksThatCouldNotBeUsed) {
  const std::string junk = scratch.write_file("junk.img", std::string(5000, 'q'));
  struct row {
    const char* name;
    std::vector<std::vector<std::string>> disks;  // after disk 1
    bool with_junk;
    const char* wanted;
    dos_disk_lack lack;
  };
  const std::vector<row> rows = {
      {"one lacking, one unusable", {{"FILE0003.3"}}, true, "FILE????.2", dos_lack_unusable},
      {"past the highest given, none other lacking", {{"FILE0002.2"}, {"FILE0003.3"}}, true, "FILE????.4",
       dos_lack_unusable},
      {"two lacking, one unusable", {{"FILE0003.3"}}, true, "FILE????.4", dos_lack_either},
      {"none unusable", {{"FILE0003.3"}}, false, "FILE????.2", dos_lack_not_given},
  };
  int count = 0;
  for (const row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = std::to_string(count++);
    std::vector<std::string> disks{disk("one" + tag, {"RESTINFO", "FILE0001.1"})};
    if (row.with_junk) disks.push_back(junk);
    for (size_t at = 0; at < row.disks.size(); ++at)
      disks.push_back(disk("d" + tag + "_" + std::to_string(at), row.disks[at]));
    configure(disks);
    ASSERT_EQ(dos_want_disk(0, row.wanted), dos_file_not_found);
    EXPECT_EQ(dos_wanted_disk_lack(0), row.lack);
  }
}

}  // namespace
