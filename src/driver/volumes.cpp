// Source volumes: the volume files in the root of the source drive, one
// per file and disk, the prompt that brings the next disk, and the reader
// that runs on across disks for the expander.

#include <cstdio>

#include "driver/restore.h"
#include "support/console.h"
#include "support/path.h"

namespace {

void open_source_or_exit() {
  if (!open_source_volume())
    fail_exit();
}

// The expander's disk change; what it has written so far stays.
void next_source_volume() {
  int16_t result = change_source_disk();
  if (result == disk_change_cancelled)
    fatal_exit("Operation cancelled...");
  if (result == disk_change_unopened)
    fail_exit();
}

}  // namespace

bool open_source_volume() {
  if (dos_open(run_state.source_name, dos_read_only, &run_state.source_handle) == dos_ok)
    return true;
  run_state.source_handle = dos_no_handle;
  std::printf("\nUnable to open file: %s\n", printable(run_state.source_name).text);
  return false;
}

int16_t change_source_disk() {
  dos_close(run_state.source_handle);
  run_state.source_handle = dos_no_handle;
  ++run_state.current_disk;
  if (prompt_for_disk() == 1)
    return disk_change_cancelled;
  return open_source_volume() ? disk_change_done : disk_change_unopened;
}

void print_progress_line(bool starting) {
  if (run_state.header.file_count >= 2)
    std::printf("Restoring file %d of %d: %s ... Reading disk %d...\n", run_state.current_index + 1,
                run_state.header.file_count, printable(run_state.target_name).text,
                run_state.current_disk);
  else if (starting)
    std::printf("\nRestoring to file: %s ... Reading disk %d...\n",
                printable(run_state.target_name).text, run_state.current_disk);
  else
    std::printf("Restoring to file: %s ... Reading disk %d...\n",
                printable(run_state.target_name).text, run_state.current_disk);
}

void form_source_name() {
  if (run_state.header.file_count <= 1)
    std::snprintf(run_state.source_name, sizeof run_state.source_name, "%c:\\%s.%d",
                  static_cast<char>(run_state.source_drive), run_state.header.set_name,
                  run_state.current_disk);
  else
    std::snprintf(run_state.source_name, sizeof run_state.source_name, "%c:\\FILE%04d.%d",
                  static_cast<char>(run_state.source_drive), run_state.current_index + 1,
                  run_state.current_disk);
}

int16_t prompt_for_disk() {
  form_source_name();
  for (;;) {
    std::printf("%c", 7);
    std::printf("\nInsert disk number %d in drive %c:\n", run_state.current_disk,
                static_cast<char>(run_state.source_drive));
    std::printf("Press any key when ready or ctrl-C to cancel operation...\n");
    if (dos_read_key() == 3)
      return 1;
    if (file_exists(run_state.source_name))
      break;
    std::printf("\n\a\aIncorrect disk inserted...\n");
  }
  print_progress_line(false);
  return 0;
}

void open_first_volume(const file_entry& entry) {
  if (entry.first_disk != 0 && entry.first_disk != run_state.current_disk) {
    run_state.current_disk = entry.first_disk;
    // Disk 1 was in the drive at start and is never asked for.
    if (run_state.current_disk != 1 && prompt_for_disk() == 1)
      fatal_exit("Operation cancelled...");
  }
  form_source_name();
  if (!file_exists(run_state.source_name)) {
    ++run_state.current_disk;
    if (prompt_for_disk() == 1)
      fatal_exit("Operation cancelled...");
  }
  open_source_or_exit();

  uint32_t position = 0;
  uint16_t error = dos_seek(run_state.source_handle, entry.data_offset, dos_seek_set, &position);
  if (error != dos_ok || position != static_cast<uint32_t>(entry.data_offset)) {
    std::printf("\nError seeking in file: %s\n", printable(run_state.source_name).text);
    fail_exit();
  }
}

uint16_t read_source(uint8_t* buffer, uint16_t count) {
  if (run_state.volume_exhausted)
    next_source_volume();
  for (;;) {
    uint16_t done = 0;
    if (dos_read(run_state.source_handle, buffer, count, &done) != dos_ok) {
      run_state.volume_exhausted = 1;
      return 0xFFFF;
    }
    // Nothing read: the last read used the volume up exactly.
    if (done == 0 && count != 0) {
      next_source_volume();
      continue;
    }
    run_state.volume_exhausted = done != count;
    return done;
  }
}
