// The restore driver: the run's record, the catalogue records and the
// phases of main.
//
// Here a volume is always a volume file of the set: the part of one file
// on one disk, FILE0001.1, FILE0001.2, ... (or the set's name with the
// disk's number when the set holds one file). The disks themselves, and
// what the layer reads them from, are the layer's (src/dos).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "driver/selection.h"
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

// Why a file of the set was not restored. Without --keep-going the first
// one ends the run; with it the run goes on and the summary names each.
enum class failure_kind : uint8_t {
  none,
  volume_missing,    // the disk that should hold a volume does not
  disk_not_given,    // no disk of the source drive's sequence is the one that holds the volume
  disk_unusable,     // as disk_not_given, where a disk that could not be used holds it, as far as can be told
  disk_lacking,      // as disk_not_given, where it was not given or is one that could not be used
  volume_unopened,   // a volume that is there but does not open
  volume_damaged,    // a volume that cannot be read, or ends before its data
  corrupt_data,      // compressed data that does not expand
  unknown_method,    // stored data of a method that is neither 0 nor 1
  invalid_size,      // a stored size with the top bit set
  directory_failed,  // the target's directories not created
  create_failed,     // the target not created
  same_target,       // another entry of the set forms the same target
  run_ended,         // a failure that ends the run came inside this file
};

// The failure of the file in hand, noted where it is met.
struct file_failure {
  failure_kind kind;
  char words[240];  // what the summary says of it
};

// Why the expander's reader handed back a failure instead of bytes.
enum class source_failure_kind : uint8_t {
  none,
  read_failed,  // the volume could not be read
  used_up,      // all of the entry's stored data had been handed out
  cancelled,    // Ctrl-C at the disk prompt
  missing,      // the disk given has no volume for this file
  unopened,     // the volume is there but does not open
};

// One file of a --keep-going run that did not come back whole.
struct tally_line {
  std::string name;   // the target, or the stored path on a device
  std::string words;  // why
  bool corrupt;       // its failure was corrupt compressed data
  int16_t disk_not_given;  // the disk it needed that was not given (or could not be used), or 0
  failure_kind lost_kind;  // which of the three: disk_not_given, disk_unusable, disk_lacking
};

// The outcome of a --keep-going run, kept for the summary.
struct run_tally {
  bool walking;        // the walk over the file table has begun
  bool current_noted;  // the current entry's outcome is counted
  int16_t tried;
  int16_t restored;
  std::vector<tally_line> not_restored;
};

// What has become of the run: the failure of the file in hand, what of it
// a device has taken, and the tally of the files so far. A failure that
// ends the run anywhere reads it for the summary.
struct run_outcome {
  // The bytes of the current entry that the target has taken. On a device
  // they stay sent whatever becomes of the file, and the summary says so.
  uint32_t sent_to_device;
  file_failure failure;
  run_tally tally;
};

// The one record of the run, held by quobrant_main and handed to each step
// that reads or changes it: the set, where the walk stands, and the outcome.
struct run_record {
  uint16_t source_drive;
  char target_name[128];
  int16_t current_disk;
  uint8_t* file_table;  // file_count records of file_entry_size bytes
  set_header header;
  dos_handle source_handle;
  int16_t current_index;
  char source_name[134];
  uint16_t device_mode;
  // From the host options: --keep-going goes on past a file that cannot be
  // restored; --salvage (with keep_going set) keeps what can be read.
  bool keep_going;
  bool salvage;
  // The disk that the last prompt left in the source drive, taken as the
  // one asked for. With --keep-going a prompt for a disk further on gets
  // one try for every disk in between and one for the disk itself.
  int16_t disk_in_drive;
  // The disk that the drive said none of its sequence holds, while it is
  // the one asked for; 0 when none.
  int16_t disk_not_given;
  dos_disk_lack disk_lack;  // why, as the drive says
  // Why the bytes of the entry's volumes opened so far may be wrong though
  // they read, as the source drive says of its disk (an image read under
  // --salvage whose checksum does not hold); "" while they are trusted.
  char volume_doubt[96];
  run_outcome outcome;
  // --only's choice: for each entry of the file table, whether a pattern
  // chose it (selection.h, entry_chosen); empty without --only, when
  // every entry is chosen.
  std::vector<bool> chosen;
};

// The summary names this many ranges of zeros, then counts the rest.
inline constexpr size_t ranges_named = 4;

// Bytes of a stored file that --salvage gave as zeros, in the file's
// offsets.
struct zeroed_ranges {
  int64_t bytes = 0;
  size_t count = 0;
  int64_t first[ranges_named] = {};
  int64_t last[ranges_named] = {};
  int64_t open_last = 0;  // the last byte of the latest range
};

// One entry's turn: its target, and its stored data as it is read from
// volume to volume.
struct entry_turn {
  dos_handle target_handle = dos_no_handle;
  // The entry's stored data that the expander's reader has not handed out.
  int32_t source_left = 0;
  // The volume in hand: its length, and what of it the stored copy has not
  // read.
  uint32_t volume_length = 0;
  int32_t volume_left = 0;
  // The expander's last read of the volume in hand came up short: the next
  // one moves on to the next volume.
  bool volume_exhausted = false;
  // The current volume's read failure is said once.
  bool volume_failure_said = false;
  source_failure_kind source_failure = source_failure_kind::none;
  zeroed_ranges zeroed;
};

// What main settles from the command line and holds for the run.
struct run_options {
  bool list_mode;
  bool no_decompress;
  char dest_arg[128];
  int16_t dest_drive;
  bool has_dest_path;
  char target_dir[128];
  // With --keep-going: for each entry, the index of an earlier entry that
  // forms the same target, or -1.
  std::vector<int16_t> same_target_as;
};

// Entry and command line.
[[noreturn]] void show_usage(run_record& run);
[[noreturn]] void fatal_exit(run_record& run, const char* message);
// Ends the run with status 2 after a message of its own: the cursor shown.
// With --keep-going, once the walk has begun, the summary comes first.
[[noreturn]] void fail_exit(run_record& run);
// The end for corrupt compressed data, after "Error during code expansion":
// status 1.
[[noreturn]] void corrupt_exit();

// Catalogue and listing.
void load_catalogue(run_record& run);
file_entry read_entry(const run_record& run, int16_t index);
void set_entry_skip(run_record& run, int16_t index, uint8_t skip);
void print_listing_header();
void print_listing_row(const run_record& run, const file_entry& entry, int32_t* listed_total);
void print_listing_end(const run_record& run, int32_t listed_total);

// Target naming and space check.
void form_target_name(run_record& run, const file_entry& entry, run_options& options);
// Refuses the set when it does not fit, or (without --keep-going) when two
// of its entries would form the same target; with --keep-going the later
// of two such entries is marked in options.same_target_as.
void check_disk_space(run_record& run, run_options& options);
// Creates the target's directories (unless the destination names one) and
// forms target_name again from what make_path left in target_dir; false,
// after its message, when they cannot be made.
bool make_target_directories(run_record& run, const file_entry& entry, run_options& options);
// "Files %s and %s would both be restored as %s".
void print_same_target(const file_entry& earlier, const file_entry& later, const char* target);

// Source volumes and disk prompting.
// The source drive's number, 0 = A, for the wanted-disk call.
uint8_t source_drive_number(const run_record& run);
// The name of the volume files on disk number (DOS pattern, FILE????.12),
// by which the source drive is told which disk is wanted.
void form_volume_pattern(const run_record& run, int16_t number, char (&pattern)[16]);
// Tells the source drive the first disk of each of the set's files, by
// which it tells a disk of another set (dos_tell_set_first_disks).
void tell_set_first_disks(const run_record& run);
// The progress line; the single-file form opens with an empty line when a
// file starts, not when a disk prompt has just been answered.
void print_progress_line(const run_record& run, bool starting);
// Brings and opens the entry's first volume at its data; false, with the
// failure noted, when the file cannot be had. A cancel ends the run.
bool open_first_volume(run_record& run, const file_entry& entry);
// The one walk from a volume of the entry to the next, for the stored copy
// and the expander's reader alike: closes the volume in hand, asks for the
// next disk and opens the volume on it. False when the file cannot go on,
// with turn.source_failure saying why (cancelled, missing, unopened) and,
// but for a cancel, the failure noted; the caller ends a cancel with
// end_cancelled.
bool next_volume(run_record& run, entry_turn& turn);
// A cancel at a disk prompt inside a file: the partial target goes and the
// run ends ("Operation cancelled...").
[[noreturn]] void end_cancelled(run_record& run, const entry_turn& turn);
// --salvage after a failed read of wanted bytes at start in the source
// volume: the same bytes again, a sector at a time, as DOS does when the
// user answers Fail. With zeroed, each sector that still fails is given as
// zeros and noted there at its offset in the file (file_offset is where
// buffer's first byte goes); without, the reread stops at the first. The
// bytes read or given.
uint16_t reread_in_sectors(dos_handle volume, uint8_t* buffer, uint16_t wanted, uint32_t start,
                           zeroed_ranges* zeroed = nullptr, int64_t file_offset = 0);

// The expander's reader over the entry's volume files: hands out up to
// count bytes of its stored data, never more than its stored size in all,
// moving on to the next disk when a volume is used up; 0xFFFF when it
// cannot, with the reason in turn.source_failure (the system's read
// failed, the stored data is used up, or the next disk was cancelled,
// missing or its volume unopened).
class volume_reader final : public stream_source {
 public:
  volume_reader(run_record& run, entry_turn& turn) : run_(run), turn_(turn) {}
  uint16_t read(uint8_t* buffer, uint16_t count) override;

 private:
  uint16_t failed(source_failure_kind why);
  uint16_t read_before_damage(uint8_t* buffer, uint16_t wanted, uint32_t start);

  run_record& run_;
  entry_turn& turn_;
};

// Restore loop: the walk over the file table, which lists in list mode.
void restore_pass(run_record& run, run_options& options, int32_t* listed_total);
// A partly written target goes; a device keeps what it was sent.
void discard_target(const run_record& run, const entry_turn& turn);

// Outcomes of a --keep-going run.
// Notes why the file in hand failed; detail is the volume, directory or
// stored path that the words name, when they name one.
void note_failure(file_failure& failure, failure_kind kind, const char* detail = "");
// The name by which the summary calls the file in hand.
std::string tally_name(const run_record& run, const file_entry& entry);
void count_restored(run_tally& tally);
void count_not_restored(run_record& run, const file_entry& entry, const char* words);
// Adds to the noted failure's words that the device has part of the file,
// when it has.
void note_part_sent(run_record& run);
// The words of a file kept or restored from volumes whose bytes may be
// wrong (run.volume_doubt) say so: words (room bytes) gain the doubt, or,
// empty, become the damaged-file words for it alone. False when the
// volumes were trusted, and words stay as they are.
bool add_volume_doubt(const run_record& run, char* words, size_t room);
// untried: the files that a run ended early never came to.
void print_summary(const run_tally& tally, int16_t untried = 0);
// 0 when every file tried was restored, 1 when every failure was corrupt
// compressed data, 2 otherwise.
int run_status(const run_tally& tally);

// A name from the backup set made fit for the console: every control
// character shown as '?', so that a catalogue cannot drive the terminal.
struct printable_name {
  char text[256];
};
printable_name printable(const char* name);
