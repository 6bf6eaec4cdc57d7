// Drive and file-date services over a machine with drives A and C, and the
// upper-casing of character codes.
#include <gtest/gtest.h>

#include <cstdint>

#include "dos/dos.h"
#include "dos/host.h"
#include "host_scratch.h"
#include "support/drive.h"

namespace {

class DriveServices : public ::testing::Test {
 protected:
  void TearDown() override { host_reset(); }

  host_scratch drive_a;
  host_scratch drive_c;
};

TEST_F(DriveServices, FreeBytesInFull) {
  // More than 32 bits can hold, as a large host disk has.
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive_a.path(), "--drive", "C=" + drive_c.path(), "--free",
                              "A=2048000", "--free", "C=6000000000"}));
  EXPECT_EQ(disk_free_bytes(0), 2048000u);
  EXPECT_EQ(disk_free_bytes(1), 2048000u);
  EXPECT_EQ(disk_free_bytes(3), 6000000000u);
}

TEST_F(DriveServices, FreeBytesOfADriveThatCannotBeReadIsNone) {
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive_a.path(), "--drive", "C=" + drive_c.path()}));
  // B and D have no disk; 26 is past Z; 27 and up name no drive at all.
  const uint16_t unreadable[] = {2, 4, 26, 27, 255};
  for (uint16_t drive : unreadable) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(disk_free_bytes(drive), 0u);
  }
}

TEST_F(DriveServices, DriveCountKeepsTheCurrentDrive) {
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive_a.path(), "--drive", "C=" + drive_c.path(), "--current", "C"}));
  ASSERT_EQ(current_drive(), 2);
  EXPECT_EQ(drive_count(current_drive()), 3);
  EXPECT_EQ(current_drive(), 2);
  // Only the low byte names the drive.
  EXPECT_EQ(drive_count(0x0100), 3);
  EXPECT_EQ(current_drive(), 0);
}

// On drive C: drive A, current at start, is the source drive, which the
// layer never writes to.
TEST_F(DriveServices, FileDateAndTimeGoTheRightWayRound) {
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive_a.path(), "--drive", "C=" + drive_c.path()}));
  const uint16_t date = (2023 - 1980) * 512 + 7 * 32 + 14;  // 14 July 2023
  const uint16_t time = 13 * 2048 + 45 * 32 + 30 / 2;      // 13:45:30
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_create("C:\\STAMP.TXT", dos_attr_normal, &handle), dos_ok);
  EXPECT_EQ(set_file_datetime(handle, uint32_t{time} << 16 | date), dos_ok);
  uint16_t got_date = 0;
  uint16_t got_time = 0;
  EXPECT_EQ(get_file_datetime(handle, &got_date, &got_time), dos_ok);
  EXPECT_EQ(got_date, date);
  EXPECT_EQ(got_time, time);
  ASSERT_EQ(dos_close(handle), dos_ok);

  dos_file_status status{};
  ASSERT_EQ(dos_stat("C:\\STAMP.TXT", &status), dos_ok);
  EXPECT_EQ(status.date, date);
  EXPECT_EQ(status.time, time);
}

TEST_F(DriveServices, FileDateOfABadHandleStoresNothing) {
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive_a.path()}));
  uint16_t date = 0x1234;
  uint16_t time = 0x5678;
  EXPECT_EQ(get_file_datetime(19, &date, &time), dos_invalid_handle);
  EXPECT_EQ(date, 0x1234);
  EXPECT_EQ(time, 0x5678);
  EXPECT_EQ(set_file_datetime(19, 0), dos_invalid_handle);
}

TEST(ToUpper, OnlyAsciiLettersChange) {
  const std::pair<int16_t, int16_t> cases[] = {
      {0x61, 0x41}, {0x7A, 0x5A}, {0x6D, 0x4D}, {0x60, 0x60}, {0x7B, 0x7B},
      {0x41, 0x41}, {0xE1, 0xE1}, {0x00, 0x00}, {-0x1F, -0x1F}, {0x161, 0x161},
  };
  for (const auto& [code, upper] : cases)
    EXPECT_EQ(to_upper(code), upper) << code;
}

}  // namespace
