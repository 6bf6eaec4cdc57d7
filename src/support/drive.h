// Drive and file-date services.
#pragma once

#include <cstdint>

#include "dos/dos.h"

// Free bytes on a drive (0 = current, 1 = A), in full.
uint64_t disk_free_bytes(uint16_t drive);
// The current drive, 0 = A.
uint16_t current_drive();
// Selects the drive (0 = A) and gives the number of logical drives, or -1.
int16_t drive_count(uint16_t drive);
uint16_t get_file_datetime(dos_handle handle, uint16_t* date, uint16_t* time);
// The stamp holds the date in its low 16 bits and the time in its high 16.
uint16_t set_file_datetime(dos_handle handle, uint32_t stamp);
int16_t to_upper(int16_t c);
