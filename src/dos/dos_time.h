// DOS packed file dates and times, and their meeting with the host clock.
//
// date = (year - 1980) * 512 + month * 32 + day
// time = hours * 2048 + minutes * 32 + seconds / 2
//
// DOS keeps file times as local time, so the host side converts in the
// host's time zone (TZ).
#pragma once

#include <cstdint>
#include <ctime>

struct dos_stamp {
  uint16_t date;
  uint16_t time;
};

// Packs a broken-down local time (std::tm: years from 1900, months from
// 0). Seconds are kept to the even second below. Times before 1980 become
// 1980-01-01 00:00:00 and times after 2107 become 2107-12-31 23:59:58, the
// ends of what the packed form can hold.
dos_stamp pack_dos_stamp(const std::tm& local);
// The broken-down local time of a packed stamp, fields exactly as packed
// (a damaged stamp may give month 0 or day 31 of February; mktime
// normalises those).
std::tm unpack_dos_stamp(dos_stamp stamp);

// The host time (seconds since the epoch) that a packed local stamp
// stands for, in the host's time zone.
time_t dos_stamp_to_host_time(dos_stamp stamp);
// The packed local stamp of a host time, in the host's time zone.
dos_stamp host_time_to_dos_stamp(time_t host_time);
