// The process start-up: the host options taken out of argv, the machine
// set up from them, and the program's argv made of the rest. What the host
// itself needs first (its standard streams, its signals) is the seam's
// (host_process.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dos/host.h"
#include "dos/host_console.h"
#include "dos/host_options.h"
#include "dos/host_process.h"
#include "dos/machine.h"
#include "dos/run_report.h"

#ifndef QUOBRANT_VERSION
#define QUOBRANT_VERSION "1.0.0"
#endif

namespace {

// A program argument shaped like L=PATH is what a space after --drive, or a
// brace expansion after one, leaves to the program: --drive A=d{1..3}
// gives the option only the first disk.
void hint_at_drive_shaped_argument(std::span<const std::string_view> arguments, const std::vector<size_t>& program) {
  for (const size_t index : program) {
    const std::string_view argument = arguments[index];
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals + 1 == argument.size()) continue;
    const auto letter = parse_drive_letter(argument.substr(0, equals));
    if (!letter) continue;
    const char drive = static_cast<char>('A' + *letter);
    std::fprintf(stderr,
                 "quobrant: %.*s: taken as a program argument; to give drive %c: several disks write "
                 "--drive=%c= before each (--drive=%c=disk{1..4}.img does so)\n",
                 static_cast<int>(argument.size()), argument.data(), drive, drive, drive);
    return;
  }
}

// When the run ends before completion, which disk of its sequence the
// source drive held: the program's dialogue names disks by number, the
// host knows them by path.
void note_sequence_at_early_end(const host_settings& settings) {
  const uint8_t drive = settings.current_drive;
  const std::vector<std::string>& paths = settings.disk_paths[drive];
  if (paths.size() < 2) return;
  machine().note_at_early_end = [drive, paths] {
    const drive_slot& slot = machine().drives[drive];
    // A walk that went on to its end, or ended at a disk that the drive
    // said none of its sequence holds, needs no word on the disk in.
    if (slot.walk_over || slot.wish.ended_at_missing) return;
    const size_t inserted = slot.inserted;
    if (inserted >= paths.size()) return;
    std::fprintf(stderr, "quobrant: drive %c: held disk %zu of %zu of its sequence: %s\n",
                 static_cast<char>('A' + drive), inserted + 1, paths.size(), paths[inserted].c_str());
  };
}

// Given no arguments, the program answers with its usage, which knows
// nothing of the host: say where the host options (the disks' --drive
// first of all) are told, once the usage is out. Standard error, so that
// the dialogue stays the program's own.
void hint_at_help_without_arguments(const std::vector<size_t>& program) {
  if (!program.empty()) return;
  machine().note_at_early_end = [] {
    std::fprintf(stderr, "quobrant: for the host options (--drive to give the disks, and more) run "
                         "quobrant --help\n");
  };
}

}  // namespace

std::vector<char*> host_startup(int argc, char* argv[]) {
  // Before anything is opened: a descriptor the run opens must never be
  // one that the console writes to.
  host_process_start();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  host_command command;
  std::string error;
  if (!parse_host_arguments(arguments, &command, &error)) {
    std::fprintf(stderr, "quobrant: %s\n", error.c_str());
    std::exit(2);
  }
  if (command.request == host_request::help) {
    // The program shows its usage text when it is given no arguments; the
    // host options follow it when it ends.
    machine().text_at_exit = host_options_text();
    return {argc > 0 ? argv[0] : nullptr, nullptr};
  }
  if (command.request == host_request::version) {
    std::puts("quobrant " QUOBRANT_VERSION);
    std::exit(0);
  }
  hint_at_drive_shaped_argument(arguments, command.program_arguments);
  apply_host_settings(command.settings);
  report_run_started(std::vector<std::string>(argv, argv + argc));
  for (uint8_t drive = 0; drive < drive_letters; ++drive)
    machine().drives[drive].given_paths = command.settings.disk_paths[drive];
  note_sequence_at_early_end(command.settings);
  hint_at_help_without_arguments(command.program_arguments);
  install_console_output();
  std::vector<char*> program_argv;
  program_argv.push_back(argc > 0 ? argv[0] : nullptr);
  for (const size_t index : command.program_arguments) program_argv.push_back(argv[index + 1]);
  program_argv.push_back(nullptr);
  return program_argv;
}
