// The restore loop: one walk over the file table that writes every entry
// to the destination drive or device, or lists it in list mode.

#include <algorithm>
#include <cstdio>

#include "driver/restore.h"
#include "expand/lzw.h"
#include "support/console.h"
#include "support/drive.h"
#include "support/memory.h"

namespace {

// One read and one write with a 16-bit count move at most this much.
constexpr uint32_t max_copy_size = 64000;

struct entry_turn {
  dos_handle target_handle;
  int32_t volume_left;
};

// A partly written target goes; a device keeps what it was sent.
void discard_target(const entry_turn& turn) {
  dos_close(turn.target_handle);
  if (!run_state.device_mode)
    dos_remove(run_state.target_name);
}

[[noreturn]] void fail_damaged_volume(const entry_turn& turn) {
  std::printf("\nError reading file: %s\n", printable(run_state.source_name).text);
  discard_target(turn);
  fail_exit();
}

void set_raw_mode(dos_handle handle) {
  uint16_t info = 0;
  dos_ioctl_get_info(handle, &info);
  dos_ioctl_set_info(handle, static_cast<uint16_t>((info | dos_devinfo_raw) & 0x00FF));
}

dos_handle open_target(const file_entry& entry, run_options& options) {
  dos_handle handle = dos_no_handle;
  if (run_state.device_mode) {
    if (dos_open(run_state.target_name, dos_write_only, &handle) != dos_ok) {
      std::printf("\nUnable to access device: %s\n", run_state.target_name);
      fail_exit();
    }
    set_raw_mode(handle);
    return handle;
  }
  make_target_directories(entry, options);
  if (dos_create(run_state.target_name, dos_attr_normal, &handle) != dos_ok) {
    std::printf("\nUnable to create file: %s\n", printable(run_state.target_name).text);
    fail_exit();
  }
  return handle;
}

int32_t source_length() {
  uint32_t length = 0;
  dos_file_length(run_state.source_handle, &length);
  return static_cast<int32_t>(length);
}

// The stored copy's disk change; a cancelled or missing volume takes the
// partial target with it.
void next_copy_volume(entry_turn& turn) {
  int16_t result = change_source_disk();
  if (result == disk_change_cancelled) {
    discard_target(turn);
    fatal_exit("Operation cancelled...");
  }
  if (result == disk_change_unopened) {
    discard_target(turn);
    fail_exit();
  }
  turn.volume_left = source_length();
}

void fail_copy_write(const entry_turn& turn) {
  dos_close(turn.target_handle);
  if (run_state.device_mode) {
    std::printf("Error writing to device: %s\n", run_state.target_name);
  } else {
    std::printf("\nError writing to file: %s, disk may be full...\n",
                printable(run_state.target_name).text);
    dos_remove(run_state.target_name);
  }
  fail_exit();
}

// Copies stored_size bytes unchanged, asking for each further disk only
// while bytes are still missing.
void copy_stored(const file_entry& entry, entry_turn& turn) {
  int32_t copy_remaining = entry.stored_size;
  uint16_t copy_size = static_cast<uint16_t>(std::min(mem_available(), max_copy_size));
  uint8_t* copy_buffer = mem_alloc(copy_size);
  if (copy_remaining > 0 && copy_buffer == nullptr) {
    std::printf("\nNot enough memory (RAM) to restore file: %s\n",
                printable(run_state.target_name).text);
    discard_target(turn);
    fail_exit();
  }
  while (copy_remaining > 0) {
    if (copy_size > copy_remaining)
      copy_size = static_cast<uint16_t>(copy_remaining);
    if (turn.volume_left == 0)
      next_copy_volume(turn);
    uint16_t wanted = static_cast<uint16_t>(std::min<int32_t>(copy_size, turn.volume_left));
    uint16_t got = 0;
    // A volume that yields less than its length promised is damaged.
    if (dos_read(run_state.source_handle, copy_buffer, wanted, &got) != dos_ok || got == 0) {
      mem_free(copy_buffer);
      fail_damaged_volume(turn);
    }
    uint16_t written = 0;
    if (dos_write(turn.target_handle, copy_buffer, got, &written) != dos_ok || written != got) {
      mem_free(copy_buffer);
      fail_copy_write(turn);
    }
    turn.volume_left -= got;
    copy_remaining -= got;
  }
  mem_free(copy_buffer);
}

void expand_entry(entry_turn& turn) {
  int16_t result = lzw_expand(turn.target_handle);
  if (result >= 0)
    return;
  if (result == expand_read_failed)
    fail_damaged_volume(turn);
  if (run_state.device_mode) {
    std::printf("\nError writing to device: %s\n", run_state.target_name);
  } else {
    std::printf("\nError writing to file: %s\n", printable(run_state.target_name).text);
    discard_target(turn);
  }
  if (result == expand_no_memory)
    std::printf("Not enough memory (RAM) for decompression.\n");
  if (result == expand_write_failed && !run_state.device_mode)
    std::printf("Disk may be full...\n");
  fail_exit();
}

enum class data_path : uint8_t { stored, expanded, none };

data_path path_of(const file_entry& entry, const run_options& options) {
  if (entry.method == 0 || (entry.keep_compressed != 0 && !run_state.device_mode) || options.no_decompress)
    return data_path::stored;
  return entry.method == 1 ? data_path::expanded : data_path::none;
}

// An entry whose stored data no data path would bring back: a method that
// is neither stored nor LZW while data is stored, or a size with the top
// bit set (over 2 GB, which no floppy set holds). Refused before anything
// is opened, so that no empty file passes for a restored one.
void refuse_unrestorable(const file_entry& entry, const run_options& options) {
  if (entry.stored_size < 0) {
    std::printf("\nInvalid stored size for file: %s\n", printable(entry.path).text);
    fail_exit();
  }
  if (path_of(entry, options) == data_path::none && entry.stored_size != 0) {
    std::printf("\nUnknown compression method for file: %s\n", printable(entry.path).text);
    fail_exit();
  }
}

void move_data(const file_entry& entry, const run_options& options, entry_turn& turn) {
  data_path path = path_of(entry, options);
  bool reads_data = path == data_path::expanded || (path == data_path::stored && entry.stored_size > 0);
  // A first volume that ends before its data begins is damaged.
  if (reads_data && turn.volume_left < 0)
    fail_damaged_volume(turn);
  if (path == data_path::stored)
    copy_stored(entry, turn);
  else if (path == data_path::expanded)
    expand_entry(turn);
}

void restore_entry(const file_entry& entry, run_options& options) {
  if (!run_state.device_mode)
    form_target_name(entry, options);
  refuse_unrestorable(entry, options);
  open_first_volume(entry);
  entry_turn turn{};
  turn.target_handle = open_target(entry, options);
  print_progress_line(true);

  turn.volume_left = static_cast<int32_t>(int64_t{source_length()} - entry.data_offset);
  move_data(entry, options, turn);

  if (!run_state.device_mode)
    set_file_datetime(turn.target_handle,
                      static_cast<uint32_t>(entry.file_date) | static_cast<uint32_t>(entry.file_time) << 16);
  dos_close(turn.target_handle);
  if (run_state.source_handle != dos_no_handle)
    dos_close(run_state.source_handle);
  run_state.source_handle = dos_no_handle;
}

}  // namespace

void restore_pass(run_options& options, int32_t* listed_total) {
  int16_t file_count = run_state.header.file_count;
  for (run_state.current_index = 0; run_state.current_index < file_count;
       ++run_state.current_index) {
    run_state.volume_exhausted = 0;
    file_entry entry = read_entry(run_state.current_index);
    if (entry.skip != 0)
      continue;
    if (options.list_mode)
      print_listing_row(entry, listed_total);
    else
      restore_entry(entry, options);
  }
}
