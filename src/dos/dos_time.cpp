/*
 * Packs and unpacks DOS stamps by shifting bit fields, with std::tm as the middle form between
 * stamp and host time: mktime leads one way, localtime_r the other.
 */
#include "dos/dos_time.h"

namespace {

constexpr int first_year = 1980;
constexpr int last_year = first_year + 127;

uint16_t packed(int value) { return static_cast<uint16_t>(value); }

}  // namespace

dos_stamp pack_dos_stamp(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < first_year) return {packed((1 << 5) | 1), 0};
  if (year > last_year) {
    return {packed(((last_year - first_year) << 9) | (12 << 5) | 31),
            packed((23 << 11) | (59 << 5) | 29)};
  }
  // 1996-02-29 gives 16 << 9 | 2 << 5 | 29 = 8285; the year checks above keep the first term
  // within its seven bits.
  const int date = ((year - first_year) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
  const int time = (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2);
  return {packed(date), packed(time)};
}

std::tm unpack_dos_stamp(dos_stamp stamp) {
  std::tm local{};
  local.tm_year = (stamp.date >> 9) + first_year - 1900;
  local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.date & 0x1F;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 0x3F;
  local.tm_sec = (stamp.time & 0x1F) * 2;
  local.tm_isdst = -1;  // let the time zone say whether summer time applies
  return local;
}

time_t dos_stamp_to_host_time(dos_stamp stamp) {
  std::tm local = unpack_dos_stamp(stamp);
  return std::mktime(&local);
}

dos_stamp host_time_to_dos_stamp(time_t host_time) {
  std::tm local{};
  // A zeroed std::tm means the year 1900, so a failed conversion yields the 1980-01-01 stamp.
  if (localtime_r(&host_time, &local) == nullptr) return pack_dos_stamp(std::tm{});
  return pack_dos_stamp(local);
}
