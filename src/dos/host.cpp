// The machine set up from host options: in-process (host_reset,
// host_configure) and, for the start-up, from the command line.
#include "dos/host.h"

#include <string>
#include <vector>

#include "dos/host_memory.h"
#include "dos/host_options.h"
#include "dos/host_process.h"
#include "dos/machine.h"

// Turns settings into the state of the one machine that machine() gives. Reset and configure both
// end here, configure only once its options have parsed and passed its own check, so a refused
// call changes nothing. Handles are closed before drives and devices are replaced, and the
// standard ones reopened after. The settings' drives, devices and bag are moved out, so the
// caller's object is spent.
void apply_host_settings(host_settings& settings) {
  host_quiet_write_signals();
  host_machine& m = machine();
  close_all_handles();
  m.drives = std::move(settings.drives);
  m.current_drive = settings.current_drive;
  m.start_drive = settings.current_drive;
  // Gets nothing but the machine, so the new drives and current drive are set first.
  guard_source_disks(m);
  m.devices.replace(std::move(settings.devices));
  m.created.clear();
  m.cursor_hidden = false;
  m.program_settings = settings.program;
  m.note_at_early_end = nullptr;
  m.report = report_state{};
  m.report.path = settings.report_path;
  // A bag keeps the record as a tag file, with or without --report.
  m.report.wanted = !settings.report_path.empty() || settings.bag.has_value();
  report_run_started({});
  m.bag = std::move(settings.bag);
  reopen_standard_handles();
  host_memory_init(settings.memory);
}

namespace {

bool configure(std::span<const std::string_view> options, std::string* error) {
  host_command command;
  std::string reason;
  if (!parse_host_arguments(options, &command, &reason)) {
    if (error != nullptr) *error = reason;
    return false;
  }
  if (!command.program_arguments.empty() || command.request != host_request::run) {
    // The parser gives program arguments as indices into options: for "--current", "C", "X" the
    // first is 2, and the message names "X".
    const std::string_view stray =
        command.program_arguments.empty() ? "--help/--version" : options[command.program_arguments[0]];
    if (error != nullptr) *error = std::string(stray) + ": not a host option for a machine set up in-process";
    return false;
  }
  apply_host_settings(command.settings);
  return true;
}

}  // namespace

void host_reset() {
  host_settings settings;
  std::string reason;
  // When the working directory cannot be opened the reason is dropped and the reset goes on, with
  // drive A left without a disk.
  if (std::shared_ptr<dos_disk> disk = open_host_disk(".", &reason)) settings.drives[0].disks.push_back(disk);
  apply_host_settings(settings);
}

bool host_configure(std::initializer_list<std::string_view> options, std::string* error) {
  return configure(std::span(options.begin(), options.size()), error);
}

bool host_configure(std::span<const std::string> options, std::string* error) {
  // The views borrow the caller's strings, which outlive this call.
  const std::vector<std::string_view> views(options.begin(), options.end());
  return configure(views, error);
}

void host_set_exit_throws(bool throws) { machine().exit_throws = throws; }

void host_set_device_stall_limit(std::chrono::milliseconds limit) { machine().devices.stall_limit = limit; }

dos_program_settings dos_get_program_settings() { return machine().program_settings; }
