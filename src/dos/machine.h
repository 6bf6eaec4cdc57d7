// The machine that the layer plays: its drives with their disks, the
// character devices, the table of open handles and the console state.
// One record for the process, set up by host.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/bag.h"
#include "dos/created_files.h"
#include "dos/devices.h"
#include "dos/disk/disk.h"
#include "dos/host_identity.h"
#include "dos/run_report.h"

inline constexpr uint8_t drive_letters = 26;
// DOS gives a process 20 handles; 0 to 4 are the standard ones (input,
// output, error, auxiliary, printer).
inline constexpr dos_handle handle_count = 20;
inline constexpr dos_handle first_file_handle = 5;

// Where a drive's answer to the program's wanted disk (dos_want_disk)
// stands: the key read after the call answers for the disk it found, or
// says that none of the sequence holds it.
enum class wish_state : uint8_t {
  none,      // no disk asked for since the last answer: the old stepping
  found,     // the disk is in; the next key read answers for the user
  missing,   // no disk of the sequence holds it; the next key read says so
  answered,  // the next key read for the same wish gives up (Ctrl-C)
};

// What a drive learnt of the disk asked for last.
struct disk_wish {
  wish_state state = wish_state::none;
  std::string stem;             // the volume files' name, '?' any character
  int32_t number = -1;          // the disk's number; -1 for the catalogue's disk
  bool ended_at_missing = false;  // the run's last wish was a disk none holds
};

struct drive_slot {
  // The drive's disks in the order given; empty: a drive with no disk.
  std::vector<std::shared_ptr<dos_disk>> disks;
  size_t inserted = 0;                 // which of them is in the drive
  size_t told_inserted = 0;            // the one that was last told it is in
  std::optional<uint64_t> free_bytes;  // --free
  // What each disk's host directory or image file is, taken once when
  // first needed (a sequence may hold thousands of disks).
  std::vector<host_identity> disk_identities;
  bool disk_identities_taken = false;
  // The paths as the user gave them, for the words on standard error.
  std::vector<std::string> given_paths;
  // Each disk's --map, as given ("" for none), for the run's report.
  std::vector<std::string> map_paths;
  // Each disk's --given-as and --decoded-from, as given ("" for none),
  // for the run's record: the name the person knows the disk by, and the
  // file it was decoded from.
  std::vector<std::string> given_as;
  std::vector<std::string> decoded_from;
  // The names in each disk's root, read once when first needed to find
  // which disk of a set it is (empty until then).
  std::vector<std::optional<std::vector<std::string>>> root_names;
  disk_wish wish;
  int32_t missing_said = -1;  // the disk last said to be held by none
  // The words of the disks that could not be used have been said (once,
  // at the first disk that no usable disk holds).
  bool refusals_said = false;
  // The program has said that it asks for no further disk of the drive.
  bool walk_over = false;
  // The set's first disk of each file, by volume number (dos_tell_set_first_disks).
  std::vector<int16_t> set_first_disks;
  // Each disk of the sequence found to hold disk N of another set, with N,
  // said once.
  std::vector<std::pair<size_t, int32_t>> of_another_set;
};

struct open_handle {
  std::unique_ptr<dos_file> file;  // null: the handle is free
  uint8_t drive = 0;               // 0 = A, for the IOCTL word of a file
  bool written = false;
};

struct host_machine {
  std::array<drive_slot, drive_letters> drives;
  uint8_t current_drive = 0;
  // The drive that was current at start: key reads work through its
  // sequence of disks.
  uint8_t start_drive = 0;
  device_table devices;
  // The host files that this run's creates made, with their DOS names.
  created_files created;
  std::array<open_handle, handle_count> handles;
  bool cursor_hidden = false;
  // host_set_exit_throws: dos_exit throws host_exit.
  bool exit_throws = false;
  // --keep-going and --salvage, for the program.
  dos_program_settings program_settings{};
  // Set by the process start-up: what dos_exit writes on standard error
  // when the run ends with a status other than 0.
  std::function<void()> note_at_early_end;
  // Set by the start-up for --help: what dos_exit writes on standard
  // output after the program's own text (its usage); the status is then 0.
  std::string text_at_exit;
  // What the layer learnt that a person needs to hear when the run ends
  // with a status other than 0 (standard error, after the program's own
  // words): why no disk of the source drive would do.
  std::string words_at_early_end;
  // The run's record for --report (run_report.h).
  report_state report;
  // --bag: the destination drive's folder, whose tag files the end of the
  // run writes (bag.h).
  std::optional<bag_place> bag;
};

host_machine& machine();

// The highest letter that holds a disk, counted from A = 1.
uint8_t machine_drive_count();
// The disk in a drive (0 = A): dos_invalid_drive beyond the last drive,
// dos_drive_not_ready for a drive with no disk.
uint16_t disk_in_drive(uint8_t drive, dos_disk** disk);
// The key read of a start drive with a sequence of disks: puts the next
// disk in and gives the key for it. False when the drive has one disk, and
// the key comes from the keyboard.
bool next_disk_for_key(uint8_t* key);

// The path of a drive's disk as the user gave it.
std::string given_path(const drive_slot& slot, size_t index);

// Says on standard error that no disk of the drive's sequence holds the
// disk its wish names, and which disks of the set the sequence holds.
void say_disk_missing(drive_slot& slot, char letter);

// What the disks of the source drive (the drive current at start) are on
// the host: each one as it was first seen, and the one in the drive now
// as it is now (another floppy mounted there is another disk). No write of
// the run may land inside one of them.
std::vector<host_identity> source_disk_identities();

// Tells every disk of every drive to keep its writes out of the source
// drive's disks (source_disk_identities), once the drives are set up.
void guard_source_disks(host_machine& m);

// Closes every handle, the standard ones included (putting back any
// terminal that raw mode changed), then opens 0, 1 and 2 afresh on the
// host's standard input, output and error.
void reopen_standard_handles();
// Opens handles 0, 1 and 2 on the host's standard input, output and error
// (the host seam: each a duplicate of the host's stream).
void open_standard_handles(host_machine& m);
void close_all_handles();
