// Drive and file-date services over DOS.
#include "support/drive.h"

namespace {

constexpr uint32_t low_word_mask = 0xFFFF;

}  // namespace

// The free space in full: a drive of more than 4 GiB free must not look
// small or empty. A drive whose free space cannot be read has none.
uint64_t disk_free_bytes(uint16_t drive) {
  uint64_t free_bytes = 0;
  if (dos_disk_free(static_cast<uint8_t>(drive & 0xFF), &free_bytes) != dos_ok)
    return 0;
  return free_bytes;
}

uint16_t current_drive() { return dos_current_drive(); }

// Selecting a disk cannot fail on DOS; the answer is the number of drives.
int16_t drive_count(uint16_t drive) {
  return static_cast<int16_t>(dos_select_disk(static_cast<uint8_t>(drive & 0xFF)));
}

uint16_t get_file_datetime(dos_handle handle, uint16_t* date, uint16_t* time) {
  uint16_t file_date = 0;
  uint16_t file_time = 0;
  uint16_t error = dos_get_file_datetime(handle, &file_date, &file_time);
  if (error != dos_ok)
    return error;
  *date = file_date;
  *time = file_time;
  return dos_ok;
}

uint16_t set_file_datetime(dos_handle handle, uint32_t stamp) {
  auto date = static_cast<uint16_t>(stamp & low_word_mask);
  auto time = static_cast<uint16_t>(stamp >> 16);
  return dos_set_file_datetime(handle, date, time);
}

// Only the ASCII letters change; codes from 80h up and negative ones pass.
int16_t to_upper(int16_t c) {
  if (c >= 0x61 && c <= 0x7A)
    return static_cast<int16_t>(c - 0x20);
  return c;
}
