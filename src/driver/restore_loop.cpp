// The restore loop: one walk over the file table that writes every entry
// to the destination drive or device, or lists it in list mode.
//
// A file that cannot be restored (a damaged, missing or unopened volume,
// corrupt data, a target that cannot be made, an entry that cannot be
// restored as it stands) ends the run, or with --keep-going is counted and
// the walk goes on. Its partly written target is removed, so that a partial
// file never stays as if it were whole, unless --salvage keeps what could
// be read. A target takes its name only when it is closed (the layer
// writes it under a temporary name until then), so a run killed in the
// middle of a file leaves nothing at that file's name. Failures that every
// later file would meet too (a full destination, a device that fails, no
// memory, the user's cancel) end the run in every mode.

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "driver/restore.h"
#include "expand/lzw.h"
#include "support/console.h"
#include "support/drive.h"
#include "support/memory.h"

namespace {

// One read and one write with a 16-bit count move at most this much.
constexpr uint32_t max_copy_size = 64000;
// The most of a compressed file's stored data that may lie unread after
// its end code. The format's own writer leaves at most three bytes, and no
// writer pads this much: an end code before it is damage.
constexpr int64_t most_unread_after_end = 512;

enum class data_path : uint8_t { stored, expanded, none };

data_path path_of(const run_record& run, const file_entry& entry, const run_options& options) {
  if (entry.method == 0 || (entry.keep_compressed != 0 && !run.device_mode) || options.no_decompress)
    return data_path::stored;
  return entry.method == 1 ? data_path::expanded : data_path::none;
}

bool damaged_volume(run_record& run) {
  std::printf("\nError reading file: %s\n", printable(run.source_name).text);
  note_failure(run.outcome.failure, failure_kind::volume_damaged, run.source_name);
  return false;
}

void set_raw_mode(dos_handle handle) {
  uint16_t info = 0;
  dos_ioctl_get_info(handle, &info);
  dos_ioctl_set_info(handle, static_cast<uint16_t>((info | dos_devinfo_raw) & 0x00FF));
}

// Opens the device or creates the file. A device that does not open ends
// the run: every later file would go to it too.
bool open_target(run_record& run, const file_entry& entry, run_options& options, dos_handle* handle) {
  if (run.device_mode) {
    if (dos_open(run.target_name, dos_write_only, handle) != dos_ok) {
      std::printf("\nUnable to access device: %s\n", run.target_name);
      fail_exit(run);
    }
    set_raw_mode(*handle);
    return true;
  }
  if (!make_target_directories(run, entry, options))
    return false;
  if (dos_create(run.target_name, dos_attr_normal, handle) != dos_ok) {
    std::printf("\nUnable to create file: %s\n", printable(run.target_name).text);
    note_failure(run.outcome.failure, failure_kind::create_failed);
    return false;
  }
  return true;
}

uint32_t source_length(const run_record& run) {
  uint32_t length = 0;
  dos_file_length(run.source_handle, &length);
  return length;
}

// The stored copy's disk change; a cancel takes the partial target with it
// and ends the run at once.
bool next_copy_volume(run_record& run, entry_turn& turn) {
  if (!next_volume(run, turn)) {
    if (turn.source_failure == source_failure_kind::cancelled)
      end_cancelled(run, turn);
    return false;
  }
  turn.volume_length = source_length(run);
  turn.volume_left = static_cast<int32_t>(turn.volume_length);
  return true;
}

// A short write is a full destination or a failing device: the run ends.
[[noreturn]] void fail_copy_write(run_record& run, const entry_turn& turn) {
  if (run.device_mode)
    std::printf("Error writing to device: %s\n", run.target_name);
  else
    std::printf("\nError writing to file: %s, disk may be full...\n", printable(run.target_name).text);
  discard_target(run, turn);
  fail_exit(run);
}

// --salvage after a failed read of wanted bytes at the volume's position:
// the same bytes again by sectors, each sector that fails given as zeros,
// and the volume's position after them. file_offset is where the bytes go
// in the file.
void salvage_read(const run_record& run, entry_turn& turn, uint8_t* buffer, uint16_t wanted, int64_t file_offset) {
  uint32_t start = turn.volume_length - static_cast<uint32_t>(turn.volume_left);
  reread_in_sectors(run.source_handle, buffer, wanted, start, &turn.zeroed, file_offset);
  uint32_t position = 0;
  dos_seek(run.source_handle, static_cast<int32_t>(start + wanted), dos_seek_set, &position);
}

// Reads the next bytes of the stored copy. A failed read, or one that gives
// nothing where the volume's length promised more, is a damaged volume;
// --salvage reads it again in sectors and goes on.
bool read_stored(run_record& run, entry_turn& turn, uint8_t* buffer, uint16_t wanted, int64_t file_offset,
                 uint16_t* got) {
  if (dos_read(run.source_handle, buffer, wanted, got) == dos_ok && *got != 0)
    return true;
  if (!run.salvage)
    return damaged_volume(run);
  if (!turn.volume_failure_said)
    std::printf("\nError reading file: %s\n", printable(run.source_name).text);
  turn.volume_failure_said = true;
  salvage_read(run, turn, buffer, wanted, file_offset);
  *got = wanted;
  return true;
}

// Copies stored_size bytes unchanged, asking for each further disk only
// while bytes are still missing.
bool copy_stored(run_record& run, const file_entry& entry, entry_turn& turn) {
  int32_t copy_remaining = entry.stored_size;
  uint16_t copy_size = static_cast<uint16_t>(std::min(mem_available(), max_copy_size));
  uint8_t* copy_buffer = mem_alloc(copy_size);
  if (copy_remaining > 0 && copy_buffer == nullptr) {
    std::printf("\nNot enough memory (RAM) to restore file: %s\n", printable(run.target_name).text);
    discard_target(run, turn);
    fail_exit(run);
  }
  while (copy_remaining > 0) {
    if (copy_size > copy_remaining)
      copy_size = static_cast<uint16_t>(copy_remaining);
    if (turn.volume_left == 0 && !next_copy_volume(run, turn)) {
      mem_free(copy_buffer);
      return false;
    }
    uint16_t wanted = static_cast<uint16_t>(std::min<int32_t>(copy_size, turn.volume_left));
    uint16_t got = 0;
    if (!read_stored(run, turn, copy_buffer, wanted, entry.stored_size - copy_remaining, &got)) {
      mem_free(copy_buffer);
      return false;
    }
    uint16_t written = 0;
    bool wrote = dos_write(turn.target_handle, copy_buffer, got, &written) == dos_ok;
    run.outcome.sent_to_device += written;
    if (!wrote || written != got) {
      mem_free(copy_buffer);
      fail_copy_write(run, turn);
    }
    turn.volume_left -= got;
    copy_remaining -= got;
  }
  mem_free(copy_buffer);
  return true;
}

// Corrupt compressed data, said as the expander's own error.
bool corrupt_data(run_record& run) {
  std::printf("Error during code expansion\n");
  note_failure(run.outcome.failure, failure_kind::corrupt_data);
  return false;
}

// No memory or a short write ends the run: every later file would meet it
// too.
[[noreturn]] void fail_expansion(run_record& run, const entry_turn& turn, int16_t result) {
  if (run.device_mode) {
    std::printf("\nError writing to device: %s\n", run.target_name);
  } else {
    std::printf("\nError writing to file: %s\n", printable(run.target_name).text);
    discard_target(run, turn);
  }
  if (result == expand_no_memory)
    std::printf("Not enough memory (RAM) for decompression.\n");
  if (result == expand_write_failed && !run.device_mode)
    std::printf("Disk may be full...\n");
  fail_exit(run);
}

// What stopped the expander's reader. A cancel came back through the
// expander, which has written what it expanded before (a device keeps it);
// now the partial target goes and the run ends. A volume that could not be
// read is damaged; a missing or unopened one has been reported; the stored
// data used up before an end code is corrupt data.
bool reader_failed(run_record& run, const entry_turn& turn) {
  switch (turn.source_failure) {
    case source_failure_kind::cancelled:
      end_cancelled(run, turn);
    case source_failure_kind::read_failed:
      return damaged_volume(run);
    case source_failure_kind::missing:
    case source_failure_kind::unopened:
      return false;
    default:
      return corrupt_data(run);
  }
}

// Expands the entry. Corrupt data: a string longer than the expander's
// stack, an end code with more of the stored data unread after it than a
// writer pads, stored data used up without an end code.
bool expand_entry(run_record& run, entry_turn& turn) {
  uint32_t unused_input = 0;
  volume_reader source(run, turn);
  int16_t result = lzw_expand(source, turn.target_handle, &unused_input, &run.outcome.sent_to_device);
  if (result >= 0) {
    if (int64_t{turn.source_left} + unused_input > most_unread_after_end)
      return corrupt_data(run);
    return true;
  }
  if (result == expand_read_failed)
    return reader_failed(run, turn);
  if (result == expand_no_memory || result == expand_write_failed)
    fail_expansion(run, turn, result);
  // expand_corrupt, or a result that no expander gives.
  return corrupt_data(run);
}

bool move_data(run_record& run, const file_entry& entry, const run_options& options, entry_turn& turn) {
  data_path path = path_of(run, entry, options);
  bool reads_data = path == data_path::expanded || (path == data_path::stored && entry.stored_size > 0);
  // A first volume that ends before its data begins is damaged.
  if (reads_data && turn.volume_left < 0)
    return damaged_volume(run);
  if (path == data_path::stored)
    return copy_stored(run, entry, turn);
  if (path == data_path::expanded)
    return expand_entry(run, turn);
  return true;
}

// An entry that cannot be restored as it stands: another entry forms its
// target (with --keep-going; without it the space check has refused the
// set), a method that is neither stored nor LZW while data is stored, or a
// size with the top bit set (over 2 GB, which no floppy set holds). Each
// is refused before anything is opened, so that no empty file passes for
// a restored one.
bool restorable(run_record& run, const file_entry& entry, const run_options& options) {
  size_t index = static_cast<size_t>(run.current_index);
  if (!run.device_mode && index < options.same_target_as.size() && options.same_target_as[index] >= 0) {
    file_entry earlier = read_entry(run, options.same_target_as[index]);
    print_same_target(earlier, entry, run.target_name);
    note_failure(run.outcome.failure, failure_kind::same_target, earlier.path);
    return false;
  }
  if (entry.stored_size < 0) {
    std::printf("\nInvalid stored size for file: %s\n", printable(entry.path).text);
    note_failure(run.outcome.failure, failure_kind::invalid_size);
    return false;
  }
  if (path_of(run, entry, options) == data_path::none && entry.stored_size != 0) {
    std::printf("\nUnknown compression method for file: %s\n", printable(entry.path).text);
    note_failure(run.outcome.failure, failure_kind::unknown_method);
    return false;
  }
  return true;
}

void close_source(run_record& run) {
  if (run.source_handle != dos_no_handle)
    dos_close(run.source_handle);
  run.source_handle = dos_no_handle;
}

// Closing gives the file its name. One that cannot take it (a full
// directory, something put at the name meanwhile) is gone, as after a
// failed write, and the run ends.
void close_target(run_record& run, const entry_turn& turn) {
  if (dos_close(turn.target_handle) == dos_ok || run.device_mode)
    return;
  std::printf("\nError writing to file: %s\n", printable(run.target_name).text);
  fail_exit(run);
}

void set_stored_datetime(const file_entry& entry, dos_handle target) {
  set_file_datetime(target, static_cast<uint32_t>(entry.file_date) | static_cast<uint32_t>(entry.file_time) << 16);
}

void print_ranges(char* words, size_t room, const zeroed_ranges& zeroed) {
  int used = std::snprintf(words, room, "damaged: %" PRId64 " bytes could not be read, zeros at ", zeroed.bytes);
  size_t named = std::min(zeroed.count, ranges_named);
  for (size_t i = 0; i < named && used >= 0 && static_cast<size_t>(used) < room; ++i) {
    const char* separator = i == 0 ? "" : ", ";
    used += std::snprintf(words + used, room - static_cast<size_t>(used), "%s%" PRId64 "-%" PRId64, separator,
                          zeroed.first[i], zeroed.last[i]);
  }
  if (zeroed.count > named && used >= 0 && static_cast<size_t>(used) < room)
    std::snprintf(words + used, room - static_cast<size_t>(used), " and %zu more", zeroed.count - named);
}

// --salvage keeps a partial file that holds something, with the stored
// date, and the summary says how much of it there is.
bool keep_salvaged(run_record& run, const file_entry& entry, const entry_turn& turn) {
  uint32_t kept = 0;
  if (!run.salvage || run.device_mode || dos_file_length(turn.target_handle, &kept) != dos_ok || kept == 0)
    return false;
  set_stored_datetime(entry, turn.target_handle);
  close_target(run, turn);
  char words[sizeof run.outcome.failure.words + 64];
  std::snprintf(words, sizeof words, "damaged: %s; the first %" PRIu32 " bytes kept", run.outcome.failure.words,
                kept);
  add_volume_doubt(run, words, sizeof words);
  count_not_restored(run, entry, words);
  return true;
}

// Restores one entry. True when it came back whole; otherwise its failure
// has been printed and noted, and its partial target removed or, with
// --salvage, kept and counted.
bool restore_entry(run_record& run, const file_entry& entry, run_options& options) {
  if (!run.device_mode)
    form_target_name(run, entry, options);
  if (!restorable(run, entry, options))
    return false;
  entry_turn turn{};
  if (!open_first_volume(run, entry) || !open_target(run, entry, options, &turn.target_handle)) {
    close_source(run);
    return false;
  }
  print_progress_line(run, true);

  turn.source_left = entry.stored_size;
  turn.volume_length = source_length(run);
  turn.volume_left = static_cast<int32_t>(int64_t{turn.volume_length} - entry.data_offset);
  if (!move_data(run, entry, options, turn)) {
    if (!keep_salvaged(run, entry, turn))
      discard_target(run, turn);
    close_source(run);
    return false;
  }

  if (!run.device_mode)
    set_stored_datetime(entry, turn.target_handle);
  close_target(run, turn);
  close_source(run);
  char words[sizeof run.outcome.failure.words + sizeof run.volume_doubt] = "";
  if (turn.zeroed.bytes != 0)
    print_ranges(words, sizeof words, turn.zeroed);
  if (!add_volume_doubt(run, words, sizeof words) && turn.zeroed.bytes == 0)
    return true;
  count_not_restored(run, entry, words);
  return false;
}

// A run that ends at a damaged file (data that does not expand, a volume
// that cannot be read) says on the error handle, after the message, what
// would have had the rest back.
void say_what_goes_on(const run_record& run) {
  const failure_kind kind = run.outcome.failure.kind;
  if (kind != failure_kind::corrupt_data && kind != failure_kind::volume_damaged)
    return;
  static constexpr char words[] =
      "quobrant: the run ended at a damaged file: --keep-going restores the files after it,"
      " and --salvage keeps what can be read of this one\n";
  std::fflush(stdout);  // after the message, wherever the two streams meet
  uint16_t done = 0;
  dos_write(dos_stderr, words, sizeof words - 1, &done);
}

// The end of a file that did not come back whole: without --keep-going the
// run ends here, status 1 for corrupt compressed data and 2 otherwise.
void file_not_restored(run_record& run, const file_entry& entry) {
  if (!run.keep_going) {
    say_what_goes_on(run);
    if (run.outcome.failure.kind == failure_kind::corrupt_data)
      corrupt_exit();
    fail_exit(run);
  }
  if (run.outcome.tally.current_noted)
    return;
  note_part_sent(run);
  count_not_restored(run, entry, run.outcome.failure.words);
}

}  // namespace

// The file is removed before its handle is closed, so that it never takes
// its name.
void discard_target(const run_record& run, const entry_turn& turn) {
  if (!run.device_mode)
    dos_remove(run.target_name);
  dos_close(turn.target_handle);
}

void restore_pass(run_record& run, run_options& options, int32_t* listed_total) {
  int16_t file_count = run.header.file_count;
  int16_t passed_disk = 0;
  for (run.current_index = 0; run.current_index < file_count; ++run.current_index) {
    file_entry entry = read_entry(run, run.current_index);
    if (entry.skip != 0)
      continue;
    if (!entry_chosen(run, run.current_index)) {
      if (entry.first_disk != 0)
        passed_disk = entry.first_disk;
      continue;
    }
    if (options.list_mode) {
      print_listing_row(run, entry, listed_total);
      continue;
    }
    // A first disk of 0 is the disk where the file before it ended. When
    // --only passed over that file, this one begins no earlier than the
    // first disk of the last file passed over that names one: the walk
    // goes there, not to the disk after the one in the drive, which may
    // hold none of it.
    if (entry.first_disk == 0 && passed_disk > run.current_disk)
      entry.first_disk = passed_disk;
    passed_disk = 0;
    run_outcome& outcome = run.outcome;
    outcome.failure = file_failure{};
    outcome.sent_to_device = 0;
    outcome.tally.walking = true;
    outcome.tally.current_noted = false;
    ++outcome.tally.tried;
    if (restore_entry(run, entry, options))
      count_restored(outcome.tally);
    else
      file_not_restored(run, entry);
  }
}
