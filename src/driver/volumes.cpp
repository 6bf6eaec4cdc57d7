// Source volumes: the volume files in the root of the source drive, one
// per file and disk, the prompt that brings the next disk, and the reader
// that runs on across disks for the expander.

#include <algorithm>
#include <cstdio>

#include "driver/restore.h"
#include "support/console.h"
#include "support/path.h"

namespace {

// The expander's disk change. A failure leaves the target to the restore
// loop, which removes it: a partial file never stays as if it were whole.
bool next_source_volume() {
  switch (change_source_disk()) {
    case disk_change_done:
      return true;
    case disk_change_cancelled:
      run_state.source_failure = source_failure_kind::cancelled;
      return false;
    case disk_change_wrong_disk:
      run_state.source_failure = source_failure_kind::missing;
      return false;
    default:
      run_state.source_failure = source_failure_kind::unopened;
      return false;
  }
}

uint16_t source_failed(source_failure_kind why) {
  run_state.source_failure = why;
  return 0xFFFF;
}

// --salvage after a failed read from start: the same bytes again a sector
// at a time up to the first that fails, so that the expander has what lies
// before the damage; the next call reports the failure.
uint16_t read_before_damage(uint8_t* buffer, uint16_t wanted, uint32_t start) {
  constexpr uint32_t sector_size = 512;
  uint16_t got = 0;
  while (got < wanted) {
    uint32_t at = start + got;
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(sector_size - at % sector_size, wanted - got));
    uint32_t position = 0;
    uint16_t done = 0;
    if (dos_seek(run_state.source_handle, static_cast<int32_t>(at), dos_seek_set, &position) != dos_ok ||
        dos_read(run_state.source_handle, buffer + got, piece, &done) != dos_ok || done != piece)
      break;
    got = static_cast<uint16_t>(got + piece);
  }
  run_state.source_failure = source_failure_kind::read_failed;
  run_state.source_left -= got;
  return got != 0 ? got : 0xFFFF;
}

// How many answers a --keep-going prompt takes: one for each disk between
// the one in the drive and the one asked for (a disk sequence steps
// through them), and one for that disk. A disk that still lacks the
// volume stands for it, and the file is given up, so that a lost disk,
// stood in for by an empty one, costs only the files with bytes on it.
int32_t prompt_tries() {
  int32_t between = int32_t{run_state.current_disk} - run_state.disk_in_drive;
  return between > 1 ? between : 1;
}

// A prompt for the disk that should hold a volume; false, with the failure
// noted, when the disk given lacks it. A cancel ends the run.
bool bring_disk() {
  int16_t result = prompt_for_disk();
  if (result == prompt_cancelled)
    fatal_exit("Operation cancelled...");
  if (result == prompt_wrong_disk) {
    note_failure(failure_kind::volume_missing, run_state.source_name);
    return false;
  }
  return true;
}

}  // namespace

bool open_source_volume() {
  if (dos_open(run_state.source_name, dos_read_only, &run_state.source_handle) == dos_ok)
    return true;
  run_state.source_handle = dos_no_handle;
  std::printf("\nUnable to open file: %s\n", printable(run_state.source_name).text);
  note_failure(failure_kind::volume_unopened, run_state.source_name);
  return false;
}

int16_t change_source_disk() {
  dos_close(run_state.source_handle);
  run_state.source_handle = dos_no_handle;
  ++run_state.current_disk;
  int16_t result = prompt_for_disk();
  if (result == prompt_cancelled)
    return disk_change_cancelled;
  if (result == prompt_wrong_disk) {
    note_failure(failure_kind::volume_missing, run_state.source_name);
    return disk_change_wrong_disk;
  }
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
  int32_t tries = prompt_tries();
  for (;;) {
    std::printf("%c", 7);
    std::printf("\nInsert disk number %d in drive %c:\n", run_state.current_disk,
                static_cast<char>(run_state.source_drive));
    std::printf("Press any key when ready or ctrl-C to cancel operation...\n");
    if (dos_read_key() == 3)
      return prompt_cancelled;
    if (file_exists(run_state.source_name))
      break;
    std::printf("\n\a\aIncorrect disk inserted...\n");
    if (run_state.keep_going && --tries == 0) {
      run_state.disk_in_drive = run_state.current_disk;
      return prompt_wrong_disk;
    }
  }
  run_state.disk_in_drive = run_state.current_disk;
  print_progress_line(false);
  return prompt_ready;
}

bool open_first_volume(const file_entry& entry) {
  if (entry.first_disk != 0 && entry.first_disk != run_state.current_disk) {
    run_state.current_disk = entry.first_disk;
    // Disk 1 was in the drive at start and is never asked for.
    if (run_state.current_disk == 1)
      run_state.disk_in_drive = 1;
    else if (!bring_disk())
      return false;
  }
  form_source_name();
  if (!file_exists(run_state.source_name)) {
    // With --keep-going the disk that the catalogue names is taken to be in
    // the drive: a volume missing from it is a lost volume, and asking for
    // the next disk would use up a disk sequence on the way.
    if (run_state.keep_going && entry.first_disk != 0) {
      std::printf("\nUnable to open file: %s\n", printable(run_state.source_name).text);
      note_failure(failure_kind::volume_missing, run_state.source_name);
      return false;
    }
    ++run_state.current_disk;
    if (!bring_disk())
      return false;
  }
  if (!open_source_volume())
    return false;

  uint32_t position = 0;
  uint16_t error = dos_seek(run_state.source_handle, entry.data_offset, dos_seek_set, &position);
  if (error != dos_ok || position != static_cast<uint32_t>(entry.data_offset)) {
    std::printf("\nError seeking in file: %s\n", printable(run_state.source_name).text);
    note_failure(failure_kind::volume_damaged, run_state.source_name);
    return false;
  }
  return true;
}

uint16_t read_source(uint8_t* buffer, uint16_t count) {
  // --salvage handed out the bytes before a failed read: now the failure.
  if (run_state.source_failure == source_failure_kind::read_failed)
    return 0xFFFF;
  // All of the entry's stored data handed out and still asked for more: the
  // stream has no end code where it should, and a further disk holds none
  // of this file.
  if (run_state.source_left <= 0)
    return source_failed(source_failure_kind::used_up);
  if (run_state.volume_exhausted && !next_source_volume())
    return 0xFFFF;
  uint16_t wanted = static_cast<uint16_t>(std::min<int32_t>(count, run_state.source_left));
  for (;;) {
    uint32_t start = 0;
    if (run_state.salvage)
      dos_seek(run_state.source_handle, 0, dos_seek_cur, &start);
    uint16_t done = 0;
    if (dos_read(run_state.source_handle, buffer, wanted, &done) != dos_ok) {
      run_state.volume_exhausted = 1;
      if (run_state.salvage)
        return read_before_damage(buffer, wanted, start);
      return source_failed(source_failure_kind::read_failed);
    }
    // Nothing read: the last read used the volume up exactly.
    if (done == 0 && wanted != 0) {
      if (!next_source_volume())
        return 0xFFFF;
      continue;
    }
    run_state.volume_exhausted = done != wanted;
    run_state.source_left -= done;
    return done;
  }
}
