// DOS packed dates and times: packing both ways, local time on the host,
// and the date a restored file keeps.
#include "dos/dos_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "scratch_dir.h"

namespace {

// Checks the packed DOS date and time words three ways: against values worked out by hand, against
// host times in a fixed time zone, and through a file that is stamped, closed and opened again.
// Calendar values start in make_tm, go through pack_dos_stamp and come back through the unpacking
// or host time calls. The tests that depend on local time hold a time_zone object for their whole
// body, because TZ is state of the process. The file test also sets up the host layer and resets
// it before its scratch directory goes.
std::tm make_tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 1995 and 6 are stored as 95 and 5.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The date word holds the years since 1980 from bit 9, the month from bit 5 and the day below. The
// time word holds the hour from bit 11, the minute from bit 5 and half the seconds below.
struct stamp_case {
  std::tm local;
  uint16_t date;
  uint16_t time;
};

// The seconds here are even, so the stamps survive the round trip exactly. The first and last rows
// are the ends of the range: 1980 is year 0, giving 0x0021, and 2107 is year 127, the most that
// seven bits hold.
const std::vector<stamp_case>& exact_stamps() {
  static const std::vector<stamp_case> cases = {
      {make_tm(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {make_tm(1995, 6, 15, 13, 45, 30), (15 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 15},
      {make_tm(2000, 2, 29, 23, 59, 58), (20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29},
      {make_tm(2107, 12, 31, 23, 59, 58), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  return cases;
}

TEST(PackedDateTime, PacksAndUnpacksBothWays) {
  for (const stamp_case& c : exact_stamps()) {
    SCOPED_TRACE(c.date);
    const dos_stamp packed = pack_dos_stamp(c.local);
    EXPECT_EQ(packed.date, c.date);
    EXPECT_EQ(packed.time, c.time);
    const std::tm back = unpack_dos_stamp({c.date, c.time});
    EXPECT_EQ(back.tm_year, c.local.tm_year);
    EXPECT_EQ(back.tm_mon, c.local.tm_mon);
    EXPECT_EQ(back.tm_mday, c.local.tm_mday);
    EXPECT_EQ(back.tm_hour, c.local.tm_hour);
    EXPECT_EQ(back.tm_min, c.local.tm_min);
    EXPECT_EQ(back.tm_sec, c.local.tm_sec);
  }
}

TEST(PackedDateTime, KeepsTheEvenSecondAndClampsToTheYearsItCanHold) {
  const dos_stamp odd = pack_dos_stamp(make_tm(2024, 3, 9, 10, 20, 31));
  EXPECT_EQ(odd.time, (10 << 11) | (20 << 5) | 15);
  // One second before the range begins. The whole stamp moves to 1980-01-01 00:00:00; clamping the
  // year alone would leave 31 December, 23:59.
  const dos_stamp early = pack_dos_stamp(make_tm(1979, 12, 31, 23, 59, 59));
  EXPECT_EQ(early.date, 0x0021);
  EXPECT_EQ(early.time, 0);
  const dos_stamp late = pack_dos_stamp(make_tm(2108, 1, 1, 0, 0, 0));
  EXPECT_EQ(late.date, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(late.time, (23 << 11) | (59 << 5) | 29);
}

// Sets TZ for one test and puts the old one back.
class time_zone {
 public:
  explicit time_zone(const char* zone) {
    // The old value is copied before setenv, which may overwrite or free the text that getenv
    // points to.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    had_ = std::getenv("TZ") != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~time_zone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  // Tells a TZ that was unset from one that was set but empty, so the destructor restores the
  // right state.
  bool had_ = false;
};

time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = make_tm(year, month, day, hour, minute, second);
  // timegm reads the fields as UTC whatever TZ says, so expected values do not depend on the zone
  // under test.
  return timegm(&t);
}

TEST(PackedDateTime, StandsForLocalTimeInTheHostTimeZone) {
  // The string spells out its own daylight rule, second Sunday of March to first Sunday of
  // November, so no zone database is needed.
  const time_zone eastern("EST5EDT,M3.2.0,M11.1.0");
  struct zone_case {
    dos_stamp stamp;
    time_t host_time;
  };
  const std::vector<zone_case> cases = {
      {pack_dos_stamp(make_tm(1995, 6, 15, 13, 45, 30)), utc(1995, 6, 15, 17, 45, 30)},  // summer, UTC-4
      {pack_dos_stamp(make_tm(1995, 1, 15, 13, 45, 30)), utc(1995, 1, 15, 18, 45, 30)},  // winter, UTC-5
      {pack_dos_stamp(make_tm(1980, 1, 1, 0, 0, 0)), utc(1980, 1, 1, 5, 0, 0)},
  };
  for (const zone_case& c : cases) {
    EXPECT_EQ(dos_stamp_to_host_time(c.stamp), c.host_time);
    const dos_stamp back = host_time_to_dos_stamp(c.host_time);
    EXPECT_EQ(back.date, c.stamp.date);
    EXPECT_EQ(back.time, c.stamp.time);
  }
}

TEST(PackedDateTime, DateSetOnAHandleIsTheFileModificationTimeAfterTheClose) {
  const time_zone eastern("EST5EDT,M3.2.0,M11.1.0");
  scratch_dir scratch;
  host_reset();
  ASSERT_TRUE(host_configure({"--drive", "C=" + scratch.path().string()}));
  const dos_stamp stamp = pack_dos_stamp(make_tm(1991, 7, 4, 9, 30, 12));

  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_create("C:\\DATED.TXT", dos_attr_normal, &handle), dos_ok);
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, "data", 4, &done), dos_ok);
  // Stamped after the write and before the close, so the check below shows that closing keeps the
  // given time rather than the time of the write.
  ASSERT_EQ(dos_set_file_datetime(handle, stamp.date, stamp.time), dos_ok);
  ASSERT_EQ(dos_close(handle), dos_ok);

  struct stat status;
  ASSERT_EQ(stat((scratch / "DATED.TXT").c_str(), &status), 0);
  // 09:30:12 in July is UTC-4 here, so the host file must carry 13:30:12 UTC.
  EXPECT_EQ(status.st_mtime, utc(1991, 7, 4, 13, 30, 12));

  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_EQ(dos_open("C:\\DATED.TXT", dos_read_only, &handle), dos_ok);
  ASSERT_EQ(dos_get_file_datetime(handle, &date, &time), dos_ok);
  dos_close(handle);
  EXPECT_EQ(date, stamp.date);
  EXPECT_EQ(time, stamp.time);
  dos_file_status file_status{};
  ASSERT_EQ(dos_stat("C:\\DATED.TXT", &file_status), dos_ok);
  EXPECT_EQ(file_status.date, stamp.date);
  EXPECT_EQ(file_status.time, stamp.time);
  EXPECT_EQ(file_status.size, 4u);
  host_reset();
}

}  // namespace
