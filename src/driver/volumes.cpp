// Source volumes: the volume files in the root of the source drive, one
// per file and disk, the prompt that brings the next disk, the one walk
// from a volume to the next, the one reread of a damaged volume by
// sectors, and the reader that runs on across disks for the expander.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dos/bytes.h"
#include "driver/restore.h"
#include "support/console.h"
#include "support/path.h"

namespace {

// 0 when the disk is in, 1 when the user cancels; with --keep-going 2 when
// the disk given has no volume for this file and the tries are used up.
enum : int16_t { prompt_ready = 0, prompt_cancelled = 1, prompt_wrong_disk = 2 };

// How many answers a --keep-going prompt takes: one for each disk between
// the one in the drive and the one asked for (a disk sequence steps
// through them), and one for that disk. A disk that still lacks the
// volume stands for it, and the file is given up, so that a lost disk,
// stood in for by an empty one, costs only the files with bytes on it.
int32_t prompt_tries(const run_record& run) {
  int32_t between = int32_t{run.current_disk} - run.disk_in_drive;
  return between > 1 ? between : 1;
}

void form_source_name(run_record& run) {
  if (run.header.file_count <= 1)
    std::snprintf(run.source_name, sizeof run.source_name, "%c:\\%s.%d", static_cast<char>(run.source_drive),
                  run.header.set_name, run.current_disk);
  else
    std::snprintf(run.source_name, sizeof run.source_name, "%c:\\FILE%04d.%d", static_cast<char>(run.source_drive),
                  run.current_index + 1, run.current_disk);
}

// Notes the file in hand as lost with the disk asked for: a disk that the
// drive said it was not given, or a given disk that lacks the volume.
void note_lost_volume(run_record& run) {
  if (run.disk_not_given != 0 && run.disk_not_given == run.current_disk) {
    char number[8];
    std::snprintf(number, sizeof number, "%d", run.current_disk);
    const failure_kind kind = run.disk_lack == dos_lack_unusable ? failure_kind::disk_unusable
                              : run.disk_lack == dos_lack_either ? failure_kind::disk_lacking
                                                                 : failure_kind::disk_not_given;
    note_failure(run.outcome.failure, kind, number);
    return;
  }
  note_failure(run.outcome.failure, failure_kind::volume_missing, run.source_name);
}

int16_t prompt_for_disk(run_record& run) {
  form_source_name(run);
  int32_t tries = prompt_tries(run);
  // The drive is told which disk comes next, so that a sequence given in
  // any order puts that one in.
  char pattern[16];
  form_volume_pattern(run, run.current_disk, pattern);
  run.disk_not_given = 0;
  tell_set_first_disks(run);
  const uint16_t wanted = dos_want_disk(source_drive_number(run), pattern);
  if (wanted == dos_file_not_found) {
    run.disk_not_given = run.current_disk;
    run.disk_lack = dos_wanted_disk_lack(source_drive_number(run));
  }
  // A disk that the drive put in itself is the one: a volume missing from
  // it is lost, and no other disk of the sequence is tried for it.
  if (wanted == dos_ok || wanted == dos_file_not_found) tries = 1;
  for (;;) {
    std::printf("%c", 7);
    std::printf("\nInsert disk number %d in drive %c:\n", run.current_disk, static_cast<char>(run.source_drive));
    std::printf("Press any key when ready or ctrl-C to cancel operation...\n");
    if (dos_read_key() == 3)
      return prompt_cancelled;
    if (file_exists(run.source_name))
      break;
    std::printf("\n\a\aIncorrect disk inserted...\n");
    if (run.keep_going && --tries == 0) {
      run.disk_in_drive = run.current_disk;
      return prompt_wrong_disk;
    }
  }
  run.disk_in_drive = run.current_disk;
  print_progress_line(run, false);
  return prompt_ready;
}

// A prompt for the disk that should hold a first volume; false, with the
// failure noted, when the disk given lacks it. A cancel ends the run: no
// target is open yet.
bool bring_disk(run_record& run) {
  int16_t result = prompt_for_disk(run);
  if (result == prompt_cancelled)
    fatal_exit(run, "Operation cancelled...");
  if (result == prompt_wrong_disk) {
    note_lost_volume(run);
    return false;
  }
  return true;
}

// Opens source_name as the source volume; on failure says so ("Unable to
// open file") and leaves the clean-up and the end to the caller.
bool open_source_volume(run_record& run) {
  if (dos_open(run.source_name, dos_read_only, &run.source_handle) == dos_ok) {
    dos_record_disk(run.current_disk);
    // The disk that holds the volume is in the drive now: the layer says
    // whether its bytes are to be trusted.
    char doubt[sizeof run.volume_doubt];
    if (dos_disk_doubt(source_drive_number(run), doubt, sizeof doubt) == dos_ok && doubt[0] != '\0')
      std::snprintf(run.volume_doubt, sizeof run.volume_doubt, "%s", doubt);
    return true;
  }
  run.source_handle = dos_no_handle;
  std::printf("\nUnable to open file: %s\n", printable(run.source_name).text);
  note_failure(run.outcome.failure, failure_kind::volume_unopened, run.source_name);
  return false;
}

// Adjacent sectors make one range.
void add_zeroed(zeroed_ranges& zeroed, int64_t first, int64_t length) {
  dos_record_damaged(first, first + length - 1);
  zeroed.bytes += length;
  if (zeroed.count > 0 && zeroed.open_last + 1 == first) {
    zeroed.open_last += length;
    if (zeroed.count <= ranges_named)
      zeroed.last[zeroed.count - 1] = zeroed.open_last;
    return;
  }
  zeroed.open_last = first + length - 1;
  if (zeroed.count < ranges_named) {
    zeroed.first[zeroed.count] = first;
    zeroed.last[zeroed.count] = zeroed.open_last;
  }
  ++zeroed.count;
}

}  // namespace

uint8_t source_drive_number(const run_record& run) { return static_cast<uint8_t>(run.source_drive - 'A'); }

// The drive is told the first disk of each file of the set, so that a disk
// of another set that holds volume files of the same disk number is not
// put in for this set's.
void tell_set_first_disks(const run_record& run) {
  if (run.header.file_count < 2)
    return;
  std::vector<int16_t> first_disks;
  for (int16_t index = 0; index < run.header.file_count; ++index)
    first_disks.push_back(read_entry(run, index).first_disk);
  dos_tell_set_first_disks(source_drive_number(run), first_disks.data(), static_cast<uint16_t>(first_disks.size()));
}

void form_volume_pattern(const run_record& run, int16_t number, char (&pattern)[16]) {
  if (run.header.file_count <= 1)
    std::snprintf(pattern, sizeof pattern, "%.8s.%d", run.header.set_name, number);
  else
    std::snprintf(pattern, sizeof pattern, "FILE????.%d", number);
}

void print_progress_line(const run_record& run, bool starting) {
  if (run.header.file_count >= 2)
    std::printf("Restoring file %d of %d: %s ... Reading disk %d...\n", run.current_index + 1, run.header.file_count,
                printable(run.target_name).text, run.current_disk);
  else if (starting)
    std::printf("\nRestoring to file: %s ... Reading disk %d...\n", printable(run.target_name).text,
                run.current_disk);
  else
    std::printf("Restoring to file: %s ... Reading disk %d...\n", printable(run.target_name).text,
                run.current_disk);
}

bool open_first_volume(run_record& run, const file_entry& entry) {
  run.volume_doubt[0] = '\0';
  if (entry.first_disk != 0 && entry.first_disk != run.current_disk) {
    run.current_disk = entry.first_disk;
    // Disk 1 was in the drive at start and is never asked for.
    if (run.current_disk == 1)
      run.disk_in_drive = 1;
    else if (!bring_disk(run))
      return false;
  }
  form_source_name(run);
  if (!file_exists(run.source_name)) {
    // With --keep-going the disk that the catalogue names is taken to be in
    // the drive: a volume missing from it is a lost volume, and asking for
    // the next disk would use up a disk sequence on the way.
    if (run.keep_going && entry.first_disk != 0) {
      std::printf("\nUnable to open file: %s\n", printable(run.source_name).text);
      note_lost_volume(run);
      return false;
    }
    ++run.current_disk;
    if (!bring_disk(run))
      return false;
  }
  if (!open_source_volume(run))
    return false;

  uint32_t position = 0;
  uint16_t error = dos_seek(run.source_handle, entry.data_offset, dos_seek_set, &position);
  if (error != dos_ok || position != static_cast<uint32_t>(entry.data_offset)) {
    std::printf("\nError seeking in file: %s\n", printable(run.source_name).text);
    note_failure(run.outcome.failure, failure_kind::volume_damaged, run.source_name);
    return false;
  }
  return true;
}

bool next_volume(run_record& run, entry_turn& turn) {
  dos_close(run.source_handle);
  run.source_handle = dos_no_handle;
  ++run.current_disk;
  turn.volume_failure_said = false;
  int16_t result = prompt_for_disk(run);
  if (result == prompt_cancelled) {
    turn.source_failure = source_failure_kind::cancelled;
    return false;
  }
  if (result == prompt_wrong_disk) {
    note_lost_volume(run);
    turn.source_failure = source_failure_kind::missing;
    return false;
  }
  if (!open_source_volume(run)) {
    turn.source_failure = source_failure_kind::unopened;
    return false;
  }
  return true;
}

void end_cancelled(run_record& run, const entry_turn& turn) {
  discard_target(run, turn);
  fatal_exit(run, "Operation cancelled...");
}

uint16_t reread_in_sectors(dos_handle volume, uint8_t* buffer, uint16_t wanted, uint32_t start,
                           zeroed_ranges* zeroed, int64_t file_offset) {
  uint32_t done = 0;
  while (done < wanted) {
    uint32_t at = start + done;
    uint32_t piece = std::min<uint32_t>(dos_sector_bytes - at % dos_sector_bytes, wanted - done);
    uint32_t position = 0;
    uint16_t got = 0;
    bool read = dos_seek(volume, static_cast<int32_t>(at), dos_seek_set, &position) == dos_ok &&
                dos_read(volume, buffer + done, static_cast<uint16_t>(piece), &got) == dos_ok;
    uint32_t kept = read ? got : 0;
    if (kept < piece) {
      if (zeroed == nullptr)
        break;
      std::fill(buffer + done + kept, buffer + done + piece, uint8_t{0});
      add_zeroed(*zeroed, file_offset + done + kept, piece - kept);
    }
    done += piece;
  }
  return static_cast<uint16_t>(done);
}

uint16_t volume_reader::failed(source_failure_kind why) {
  turn_.source_failure = why;
  return 0xFFFF;
}

// --salvage after a failed read from start: the bytes before the first
// sector that fails, so that the expander has what lies before the damage;
// the next call reports the failure.
uint16_t volume_reader::read_before_damage(uint8_t* buffer, uint16_t wanted, uint32_t start) {
  uint16_t got = reread_in_sectors(run_.source_handle, buffer, wanted, start);
  turn_.source_failure = source_failure_kind::read_failed;
  turn_.source_left -= got;
  return got != 0 ? got : 0xFFFF;
}

uint16_t volume_reader::read(uint8_t* buffer, uint16_t count) {
  // --salvage handed out the bytes before a failed read: now the failure.
  if (turn_.source_failure == source_failure_kind::read_failed)
    return 0xFFFF;
  // All of the entry's stored data handed out and still asked for more: the
  // stream has no end code where it should, and a further disk holds none
  // of this file.
  if (turn_.source_left <= 0)
    return failed(source_failure_kind::used_up);
  // A failure of the disk change leaves the target to the restore loop,
  // which removes it: a partial file never stays as if it were whole.
  if (turn_.volume_exhausted && !next_volume(run_, turn_))
    return 0xFFFF;
  uint16_t wanted = static_cast<uint16_t>(std::min<int32_t>(count, turn_.source_left));
  for (;;) {
    uint32_t start = 0;
    if (run_.salvage)
      dos_seek(run_.source_handle, 0, dos_seek_cur, &start);
    uint16_t done = 0;
    if (dos_read(run_.source_handle, buffer, wanted, &done) != dos_ok) {
      turn_.volume_exhausted = true;
      if (run_.salvage)
        return read_before_damage(buffer, wanted, start);
      return failed(source_failure_kind::read_failed);
    }
    // Nothing read: the last read used the volume up exactly.
    if (done == 0 && wanted != 0) {
      if (!next_volume(run_, turn_))
        return 0xFFFF;
      continue;
    }
    turn_.volume_exhausted = done != wanted;
    turn_.source_left -= done;
    return done;
  }
}
