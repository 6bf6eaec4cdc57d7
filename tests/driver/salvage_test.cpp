// A volume with a sector that cannot be read, through the seam of
// failing_read_disk.h: without options the run ends at it, --keep-going
// goes on past the file, and --salvage keeps what can be read. The program
// runs in-process on a set written by the backup-set writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "backup_set.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/machine.h"
#include "failing_read_disk.h"
#include "sample_bytes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using driver_test::failing_read_disk;

dos_stamp stamp(int year, int hour) { return {*dos_date(year, 3, 4), *dos_time(hour, 5, 6)}; }

struct run_result {
  int status;
  std::string output;
};

class Salvage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    scratch_.make_dir("out");
    stored_ = random_bytes(20000, 1);
    packed_ = numbered_lines(300000);
    last_ = random_bytes(3000, 2);
  }
  void TearDown() override {
    host_set_exit_throws(false);
    host_reset();
  }

  // The set: a stored file with its data data_offset bytes into its
  // volume, a compressed one, and a small stored one.
  void write(int32_t data_offset) {
    std::vector<set_file> files(3);
    files[0].data = stored_;
    files[0].path = "C:\\STORED.BIN";
    files[0].data_offset = data_offset;
    files[0].stamp = stamp(1991, 1);
    files[1].data = packed_;
    files[1].path = "C:\\PACKED.TXT";
    files[1].method = 1;
    files[1].stamp = stamp(1992, 2);
    files[2].data = last_;
    files[2].path = "C:\\LAST.BIN";
    files[2].stamp = stamp(1993, 3);
    set_options options;
    options.capacity = 0;
    write_set(build_set(options, files), root_ / "set");
  }

  // Runs the program on the set with the sectors at bad_sectors of the
  // volume named failing unreadable.
  run_result run(std::vector<std::string> host_options, const std::string& failing,
                 std::vector<uint32_t> bad_sectors) {
    host_options.insert(host_options.end(), {"--drive", "A=" + (root_ / "set" / "disk1").string(), "--drive",
                                             "D=" + (root_ / "out").string(), "--memory", "80K"});
    std::string error;
    EXPECT_TRUE(host_configure(host_options, &error)) << error;
    std::shared_ptr<dos_disk>& disk = machine().drives[0].disks[0];
    disk = std::make_shared<failing_read_disk>(disk, failing, std::move(bad_sectors));
    host_set_exit_throws(true);
    std::vector<std::string> arguments = {"quobrant", "D:"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    testing::internal::CaptureStdout();
    int status = -1;
    try {
      status = quobrant_main(2, argv.data());
    } catch (const host_exit& end) {
      status = end.status;
    }
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
  }

  fs::path out(const std::string& name) const { return root_ / "out" / name; }

  // The DOS date and time of a restored file, as one word each.
  std::pair<uint16_t, uint16_t> stamp_of(const std::string& name) {
    dos_handle handle = dos_no_handle;
    uint16_t date = 0;
    uint16_t time = 0;
    EXPECT_EQ(dos_open(("D:\\" + name).c_str(), dos_read_only, &handle), dos_ok);
    dos_get_file_datetime(handle, &date, &time);
    dos_close(handle);
    return {date, time};
  }

  scratch_dir scratch_;
  fs::path root_;
  std::vector<uint8_t> stored_;
  std::vector<uint8_t> packed_;
  std::vector<uint8_t> last_;
};

TEST_F(Salvage, WithoutOptionsTheRunEndsAtTheUnreadableSectorAndTheFileIsGone) {
  write(0);
  run_result result = run({}, "FILE0001.1", {5120});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "Restoring file 1 of 3: D:\\STORED.BIN ... Reading disk 1...\n"
                           "\nError reading file: A:\\FILE0001.1\n");
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

TEST_F(Salvage, KeepGoingReportsTheFileAndRestoresTheOthers) {
  write(0);
  run_result result = run({"--keep-going"}, "FILE0001.1", {5120});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("\nError reading file: A:\\FILE0001.1\n"
                               "Restoring file 2 of 3: D:\\PACKED.TXT ... Reading disk 1...\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\nRestored 2 of 3 files.\nNot restored:\n"
                               "  D:\\STORED.BIN: volume A:\\FILE0001.1 could not be read\n"),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(fs::exists(out("STORED.BIN")));
  EXPECT_EQ(read_host_bytes(out("PACKED.TXT")), packed_);
  EXPECT_EQ(read_host_bytes(out("LAST.BIN")), last_);
}

// A stored file is restored whole, with zeros for each sector that could
// not be read: in the file's offsets, the volume's sector less the data's
// offset in the volume, and no further than the file's end. Adjacent
// sectors make one range; the summary names four, then counts the rest.
struct stored_case {
  int32_t data_offset;
  std::vector<uint32_t> bad_sectors;
  const char* summary;
};

class SalvageStored : public Salvage, public ::testing::WithParamInterface<stored_case> {};

TEST_P(SalvageStored, GivesZerosForTheSectorAndKeepsTheDate) {
  const stored_case& c = GetParam();
  write(c.data_offset);
  run_result result = run({"--salvage"}, "FILE0001.1", c.bad_sectors);
  EXPECT_EQ(result.status, 2);
  std::vector<uint8_t> expected = stored_;
  for (const uint32_t bad : c.bad_sectors) {
    const uint32_t first = bad - static_cast<uint32_t>(c.data_offset);
    std::fill(expected.begin() + first, expected.begin() + std::min<size_t>(first + 512, expected.size()), uint8_t{0});
  }
  EXPECT_EQ(read_host_bytes(out("STORED.BIN")), expected);
  EXPECT_EQ(stamp_of("STORED.BIN"), std::make_pair(stamp(1991, 1).date, stamp(1991, 1).time));
  EXPECT_NE(result.output.find("Restoring file 1 of 3: D:\\STORED.BIN ... Reading disk 1...\n"
                               "\nError reading file: A:\\FILE0001.1\n"
                               "Restoring file 2 of 3"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(std::string("\nRestored 2 of 3 files.\nNot restored:\n  D:\\STORED.BIN: ") + c.summary +
                               "\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(read_host_bytes(out("PACKED.TXT")), packed_);
  EXPECT_EQ(read_host_bytes(out("LAST.BIN")), last_);
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, SalvageStored,
    ::testing::Values(stored_case{0, {5120}, "damaged: 512 bytes could not be read, zeros at 5120-5631"},
                      stored_case{100, {5120}, "damaged: 512 bytes could not be read, zeros at 5020-5531"},
                      stored_case{0, {0}, "damaged: 512 bytes could not be read, zeros at 0-511"},
                      stored_case{0, {19968}, "damaged: 32 bytes could not be read, zeros at 19968-19999"},
                      stored_case{0, {1024, 1536, 2048, 8192}, "damaged: 2048 bytes could not be read, zeros at 1024-2559, 8192-8703"},
                      stored_case{0, {512, 2048, 4096, 6144, 8192, 10240},
                                  "damaged: 3072 bytes could not be read, zeros at 512-1023, 2048-2559, 4096-4607, "
                                  "6144-6655 and 2 more"}));

// A compressed file keeps what was expanded before the unreadable sector,
// with its date, and the summary says how much that is.
TEST_F(Salvage, CompressedFileKeepsWhatWasExpandedBeforeTheDamage) {
  write(0);
  const uint32_t stored_size = static_cast<uint32_t>(fs::file_size(root_ / "set" / "disk1" / "FILE0002.1"));
  const uint32_t bad_sector = stored_size / 2 / 512 * 512;
  run_result result = run({"--salvage"}, "FILE0002.1", {bad_sector});
  EXPECT_EQ(result.status, 2);
  std::vector<uint8_t> kept = read_host_bytes(out("PACKED.TXT"));
  ASSERT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), packed_.size() * 2 / 3);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), packed_.begin()));
  EXPECT_EQ(stamp_of("PACKED.TXT"), std::make_pair(stamp(1992, 2).date, stamp(1992, 2).time));
  EXPECT_NE(result.output.find("  D:\\PACKED.TXT: damaged: volume A:\\FILE0002.1 could not be read; the first " +
                               std::to_string(kept.size()) + " bytes kept\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(read_host_bytes(out("STORED.BIN")), stored_);
  EXPECT_EQ(read_host_bytes(out("LAST.BIN")), last_);
}

}  // namespace
