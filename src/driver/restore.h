// The restore driver: the run's state, the catalogue records and the
// phases of main.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "expand/lzw.h"

// RESTCTRL, the control record of a single-file set.
inline constexpr size_t control_record_size = 100;
// RESTINFO: a set_header, then file_count file_entry records.
inline constexpr size_t set_header_size = 14;
inline constexpr size_t file_entry_size = 144;
// The file table lies within one 64 KB segment.
inline constexpr int16_t max_file_count = 455;

// Offsets of a file_entry record.
enum : size_t {
  entry_method = 0,
  entry_skip = 1,
  entry_first_disk = 2,
  entry_path = 4,
  entry_path_size = 127,
  entry_keep_compressed = 131,
  entry_stored_size = 132,
  entry_data_offset = 136,
  entry_file_date = 140,
  entry_file_time = 142,
};

struct set_header {
  uint16_t header_word;
  int16_t file_count;
  char set_name[11];  // always NUL-terminated here
};

struct file_entry {
  uint8_t method;
  uint8_t skip;
  int16_t first_disk;
  char path[entry_path_size + 1];  // always NUL-terminated here
  uint8_t keep_compressed;
  int32_t stored_size;
  int32_t data_offset;
  uint16_t file_date;
  uint16_t file_time;
};

struct run_state_record {
  uint16_t source_drive;
  char target_name[128];
  int16_t current_disk;
  uint8_t* file_table;  // file_count records of file_entry_size bytes
  set_header header;
  dos_handle source_handle;
  int16_t current_index;
  char source_name[134];
  uint16_t device_mode;
  uint16_t volume_exhausted;
};

// The one program-wide record of the run.
extern run_state_record run_state;

// What main settles from the command line and holds for the run.
struct run_options {
  bool list_mode;
  bool no_decompress;
  char dest_arg[128];
  int16_t dest_drive;
  bool has_dest_path;
  char target_dir[128];
};

// Entry and command line.
[[noreturn]] void show_usage();
[[noreturn]] void fatal_exit(const char* message);
// Ends the run with status 2 after a message of its own: the cursor shown.
[[noreturn]] void fail_exit();

// Catalogue and listing.
void load_catalogue();
file_entry read_entry(int16_t index);
void set_entry_skip(int16_t index, uint8_t skip);
void print_listing_header();
void print_listing_row(const file_entry& entry, int32_t* listed_total);
void print_listing_end(int32_t listed_total);

// Target naming and space check.
void form_target_name(const file_entry& entry, run_options& options);
void check_disk_space(run_options& options);
// Creates the target's directories (unless the destination names one) and
// forms target_name again from what make_path left in target_dir.
void make_target_directories(const file_entry& entry, run_options& options);

// Source volumes and disk prompting.
// The progress line; the single-file form opens with an empty line when a
// file starts, not when a disk prompt has just been answered.
void print_progress_line(bool starting);
void form_source_name();
int16_t prompt_for_disk();
void open_first_volume(const file_entry& entry);
// Opens source_name as the source volume; on failure says so ("Unable to
// open file") and leaves the clean-up and the end to the caller.
bool open_source_volume();
// Closes the source volume, asks for the next disk and opens its volume.
enum : int16_t { disk_change_done, disk_change_cancelled, disk_change_unopened };
int16_t change_source_disk();
// read_source, the expander's reader over the volume files, is declared
// with the expander (expand/lzw.h) and implemented in volumes.cpp.

// Restore loop: the walk over the file table, which lists in list mode.
void restore_pass(run_options& options, int32_t* listed_total);

// A name from the backup set made fit for the console: every control
// character shown as '?', so that a catalogue cannot drive the terminal.
struct printable_name {
  char text[256];
};
printable_name printable(const char* name);
