#include "dos/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dos/host_file.h"

namespace {

// A standard handle owns a duplicate of the host descriptor, so that
// closing it never closes the process's own standard stream.
void open_standard_handle(host_machine& m, dos_handle handle, int host_fd, host_file::stream_source stream,
                          uint16_t console_bit) {
  unique_fd fd(fcntl(host_fd, F_DUPFD_CLOEXEC, 3));
  if (!fd) return;
  const uint16_t bits = isatty(fd.get()) ? console_bit : 0;
  open_handle& slot = m.handles[handle];
  slot.file = std::make_unique<host_file>(std::move(fd), host_file::kind::file_or_device, stream, bits);
  slot.drive = m.current_drive;
}

void open_standard_handles(host_machine& m) {
  open_standard_handle(m, 0, STDIN_FILENO, nullptr, 0x01);
  open_standard_handle(m, 1, STDOUT_FILENO, [] { return stdout; }, 0x02);
  open_standard_handle(m, 2, STDERR_FILENO, [] { return stderr; }, 0x02);
}

// Until the start-up (or a test) sets the machine up, it is the machine
// with no host options: drive A, the working directory, and the standard
// handles.
host_machine default_machine() {
  host_machine m;
  std::string reason;
  if (std::shared_ptr<dos_disk> disk = open_host_disk(".", &reason)) m.drives[0].disks.push_back(std::move(disk));
  open_standard_handles(m);
  return m;
}

}  // namespace

host_machine& machine() {
  static host_machine the_machine = default_machine();
  return the_machine;
}

uint8_t machine_drive_count() {
  const host_machine& m = machine();
  uint8_t count = 0;
  for (uint8_t drive = 0; drive < drive_letters; ++drive) {
    if (!m.drives[drive].disks.empty()) count = static_cast<uint8_t>(drive + 1);
  }
  return count;
}

uint16_t disk_in_drive(uint8_t drive, dos_disk** disk) {
  if (drive >= machine_drive_count()) return dos_invalid_drive;
  drive_slot& slot = machine().drives[drive];
  if (slot.disks.empty()) return dos_drive_not_ready;
  // The disk that a key read took out lets go of what it read, so that a
  // sequence of a hundred images holds one in memory.
  if (slot.told_inserted != slot.inserted) {
    slot.disks[slot.told_inserted]->taken_out();
    slot.told_inserted = slot.inserted;
  }
  *disk = slot.disks[slot.inserted].get();
  return dos_ok;
}

void close_all_handles() {
  for (open_handle& handle : machine().handles) handle = open_handle{};
}

void reopen_standard_handles() {
  close_all_handles();
  open_standard_handles(machine());
}
