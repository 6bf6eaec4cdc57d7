// The machine that the layer plays: its drives with their disks, the
// character devices, the table of open handles and the console state.
// One record for the process, set up by host.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dos/devices.h"
#include "dos/disk.h"

inline constexpr uint8_t drive_letters = 26;
// DOS gives a process 20 handles; 0 to 4 are the standard ones (input,
// output, error, auxiliary, printer).
inline constexpr dos_handle handle_count = 20;
inline constexpr dos_handle first_file_handle = 5;

struct drive_slot {
  // The drive's disks in the order given; empty: a drive with no disk.
  std::vector<std::shared_ptr<dos_disk>> disks;
  size_t inserted = 0;                 // which of them is in the drive
  size_t told_inserted = 0;            // the one that was last told it is in
  std::optional<uint64_t> free_bytes;  // --free
};

struct open_handle {
  std::unique_ptr<dos_file> file;  // null: the handle is free
  uint8_t drive = 0;               // 0 = A, for the IOCTL word of a file
  bool written = false;
};

struct host_machine {
  std::array<drive_slot, drive_letters> drives;
  uint8_t current_drive = 0;
  // The drive that was current at start: key reads work through its
  // sequence of disks.
  uint8_t start_drive = 0;
  device_paths devices;
  std::array<open_handle, handle_count> handles;
  bool cursor_hidden = false;
  // host_set_exit_throws: dos_exit throws host_exit.
  bool exit_throws = false;
};

host_machine& machine();

// The highest letter that holds a disk, counted from A = 1.
uint8_t machine_drive_count();
// The disk in a drive (0 = A): dos_invalid_drive beyond the last drive,
// dos_drive_not_ready for a drive with no disk.
uint16_t disk_in_drive(uint8_t drive, dos_disk** disk);

// Closes every handle, the standard ones included (putting back any
// terminal that raw mode changed), then opens 0, 1 and 2 afresh on the
// host's standard input, output and error.
void reopen_standard_handles();
void close_all_handles();
