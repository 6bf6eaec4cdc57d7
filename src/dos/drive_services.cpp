// The DOS drive services over the machine's drives.
#include "dos/dos.h"
#include "dos/machine.h"

uint8_t dos_select_disk(uint8_t drive) {
  // Like DOS, a drive that cannot be selected leaves the current one.
  if (drive < drive_letters && !machine().drives[drive].disks.empty()) machine().current_drive = drive;
  return machine_drive_count();
}

uint8_t dos_current_drive() { return machine().current_drive; }

uint16_t dos_disk_free(uint8_t drive, uint64_t* free_bytes) {
  *free_bytes = 0;
  if (drive > drive_letters) return dos_invalid_drive;
  const uint8_t index = drive == 0 ? machine().current_drive : static_cast<uint8_t>(drive - 1);
  dos_disk* disk = nullptr;
  if (const uint16_t error = disk_in_drive(index, &disk)) return error;
  const drive_slot& slot = machine().drives[index];
  if (slot.free_bytes) {
    *free_bytes = *slot.free_bytes;
    return dos_ok;
  }
  return disk->free_space(free_bytes);
}
