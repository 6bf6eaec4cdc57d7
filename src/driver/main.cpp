// quobrant: restores a backup set from floppy disks to a drive or a device.
//
// main reads the command line, settles the destination and then runs the
// phases of the run in a fixed order: catalogue, space check (drive
// destinations only), and one walk over the file table that lists or
// restores each entry.

#include <cstdio>
#include <cstring>

#include "driver/restore.h"
#include "support/console.h"
#include "support/drive.h"
#include "support/path.h"

namespace {

// Checked in this order; the first equal entry wins.
constexpr const char* device_table[16] = {
    "PRN:", "LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:",
    "PRN",  "LPT1",  "LPT2",  "LPT3",  "COM1",  "COM2",  "COM3",  "COM4",
};

// make_path may append a '\' to target_dir, which holds 127 characters.
constexpr size_t max_dest_length = sizeof(run_options::target_dir) - 2;

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (to_upper(static_cast<unsigned char>(*a)) != to_upper(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

void parse_option(run_record& run, const char* arg, run_options& options) {
  const char* text = arg + 1;
  if (equal_ignoring_case(text, "ND")) {
    options.no_decompress = true;
  } else if (equal_ignoring_case(text, "L")) {
    options.list_mode = true;
  } else {
    std::printf("\nInvalid option: %s\n", arg);
    show_usage(run);
  }
}

// Takes the options and the destination; returns whether a destination
// was seen.
bool parse_arguments(run_record& run, int argc, char* argv[], run_options& options) {
  bool dest_seen = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-' || arg[0] == '/') {
      parse_option(run, arg, options);
      continue;
    }
    if (dest_seen) {
      std::printf("\nInvalid option: %s\n", arg);
      show_usage(run);
    }
    std::snprintf(options.dest_arg, sizeof options.dest_arg, "%s", arg);
    for (char* c = options.dest_arg; *c != '\0'; ++c)
      *c = static_cast<char>(to_upper(static_cast<unsigned char>(*c)));
    dest_seen = true;
    // A destination too long for target_dir cannot be a drive; keep it
    // from matching anything by spoiling its drive part.
    if (std::strlen(arg) > max_dest_length)
      options.dest_arg[1] = '\0';
  }
  return dest_seen;
}

bool resolve_device(run_record& run, run_options& options) {
  for (const char* device : device_table) {
    if (std::strcmp(options.dest_arg, device) != 0)
      continue;
    std::snprintf(run.target_name, sizeof run.target_name, "%s", device);
    size_t length = std::strlen(run.target_name);
    if (run.target_name[length - 1] == ':')
      run.target_name[length - 1] = '\0';
    run.device_mode = 1;
    return true;
  }
  return false;
}

bool valid_drive_destination(const run_record& run, const run_options& options) {
  // The letter one past the last drive passes, as it always has.
  int16_t last_letter = static_cast<int16_t>('A' + drive_count(current_drive()));
  if (options.dest_drive < 'A')
    return false;
  if (last_letter < options.dest_drive)
    return false;
  if (options.dest_drive == static_cast<int16_t>(run.source_drive))
    return false;
  return options.dest_arg[1] == ':';
}

// The destination's directory, when it names one.
void make_destination_path(run_record& run, run_options& options) {
  if (!options.has_dest_path || make_path(options.target_dir) == 0)
    return;
  std::printf("\nUnable to create directory: %s\n", options.target_dir);
  fail_exit(run);
}

// make_now: the destination's directory is made at once; otherwise the
// caller makes it when the run is sure to go on.
void resolve_destination(run_record& run, bool dest_seen, run_options& options, bool make_now) {
  if (!dest_seen) {
    std::printf("\nNo destination drive or device specified.\n");
    show_usage(run);
  }
  if (resolve_device(run, options))
    return;
  run.device_mode = 0;
  options.dest_drive = static_cast<int8_t>(options.dest_arg[0]);
  if (!valid_drive_destination(run, options)) {
    std::printf("\nInvalid drive specified...\n");
    show_usage(run);
  }
  if (std::strlen(options.dest_arg) <= 2)
    return;
  std::snprintf(options.target_dir, sizeof options.target_dir, "%s", options.dest_arg);
  options.has_dest_path = true;
  if (make_now)
    make_destination_path(run, options);
}

// The entries after the current one that the walk would have restored.
int16_t untried_entries(const run_record& run) {
  int16_t untried = 0;
  for (int16_t index = run.current_index + 1; index < run.header.file_count; ++index) {
    if (read_entry(run, index).skip == 0 && entry_chosen(run, index))
      ++untried;
  }
  return untried;
}

// The set and its entries, for the run's record (--report): the catalogue
// that was read is the one the disk holds, RESTCTRL before RESTINFO.
void record_catalogue(const run_record& run) {
  char stem[16];
  form_volume_pattern(run, 0, stem);
  *std::strrchr(stem, '.') = '\0';
  dos_record_set(file_exists("RESTCTRL") ? "RESTCTRL" : "RESTINFO", run.header.set_name, run.header.file_count,
                 stem);
  for (int16_t index = 0; index < run.header.file_count; ++index) {
    const file_entry entry = read_entry(run, index);
    dos_record_entry(entry.path, static_cast<uint32_t>(entry.stored_size), entry.file_date, entry.file_time,
                     entry.method, entry.skip != 0);
    if (!entry_chosen(run, index)) {
      dos_record_turn(index);
      dos_record_outcome(dos_entry_status::not_chosen, "not chosen");
    }
  }
  dos_record_turn(-1);
}

// With --only, the closing line that counts the files it left out.
void print_not_chosen(const run_record& run) {
  if (!run.chosen.empty())
    std::printf("Files not chosen: %d\n", entries_not_chosen(run));
}

}  // namespace

void show_usage(run_record& run) {
  std::printf("\nUsage:  quobrant [-l][-nd] {d:[path] | devicename}\n");
  std::printf("    Options:  -nd         Don't decompress file when restoring\n");
  std::printf("              -l          List files (don't restore)\n");
  std::printf("              d:          is the fixed disk to restore to\n");
  std::printf("              path        is an optional path to restore file to.\n");
  std::printf("              devicename  is the device to restore to (eg. LPT1:)\n");
  std::printf("\n");
  fail_exit(run);
}

void fatal_exit(run_record& run, const char* message) {
  std::printf("\n%s\n", message);
  fail_exit(run);
}

void fail_exit(run_record& run) {
  // A failure that ends a --keep-going run inside the walk: the files
  // before it are counted, this one as not restored, and the summary says
  // what came back.
  run_tally& tally = run.outcome.tally;
  if (run.keep_going && tally.walking) {
    if (!tally.current_noted) {
      file_entry entry = read_entry(run, run.current_index);
      note_failure(run.outcome.failure, failure_kind::run_ended);
      note_part_sent(run);
      count_not_restored(run, entry, run.outcome.failure.words);
    }
    tally.walking = false;
    print_summary(tally, untried_entries(run));
    print_not_chosen(run);
  }
  cursor_show();
  dos_exit(2);
}

void corrupt_exit() {
  cursor_show();
  dos_exit(1);
}

int quobrant_main(int argc, char* argv[]) {
  run_record run{};
  run_options options{};
  dos_program_settings settings = dos_get_program_settings();
  run.keep_going = settings.keep_going || settings.salvage;
  run.salvage = settings.salvage;
  if (argc < 2 || argc > 3)
    show_usage(run);
  run.source_drive = static_cast<uint16_t>('A' + current_drive());
  bool dest_seen = parse_arguments(run, argc, argv, options);
  // A choice that matches nothing is refused before anything is written:
  // the destination's directory waits for it.
  const bool choosing = !settings.only.empty();
  if (!options.list_mode)
    resolve_destination(run, dest_seen, options, !choosing);

  load_catalogue(run);
  choose_entries(run, settings.only);
  if (choosing && !options.list_mode)
    make_destination_path(run, options);
  record_catalogue(run);
  if (!run.device_mode && !options.list_mode)
    check_disk_space(run, options);

  run.current_disk = 1;
  run.disk_in_drive = 1;
  run.source_handle = dos_no_handle;
  int32_t listed_total = 0;
  if (options.list_mode)
    print_listing_header();
  restore_pass(run, options, &listed_total);
  // The walk asks for no further disk: an end with a status other than 0
  // from here on is not the disk in the drive's doing.
  dos_want_no_disk(source_drive_number(run));
  if (options.list_mode) {
    print_listing_end(run, listed_total);
    print_not_chosen(run);
    char stem[16];
    form_volume_pattern(run, 0, stem);
    *std::strrchr(stem, '.') = '\0';
    tell_set_first_disks(run);
    dos_name_sequence_disks(source_drive_number(run), stem);
    return 0;
  }
  if (!run.keep_going) {
    print_not_chosen(run);
    return 0;
  }
  run.outcome.tally.walking = false;
  print_summary(run.outcome.tally);
  print_not_chosen(run);
  return run_status(run.outcome.tally);
}
