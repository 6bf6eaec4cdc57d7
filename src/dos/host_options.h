// The host options taken apart (host_options.cpp), and the settings of a
// machine that they give: for the start-up (host_startup.cpp) and for a
// machine set up in-process (host.cpp). host.h is the layer's public side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/bag.h"
#include "dos/devices.h"
#include "dos/dos.h"
#include "dos/machine.h"

// Conventional memory without --memory: 640K.
inline constexpr uint32_t default_memory = 655360;

struct host_settings {
  std::array<drive_slot, drive_letters> drives;
  uint8_t current_drive = 0;
  device_paths devices;
  uint32_t memory = default_memory;
  // For the checks that wait until every option is known: the options
  // that gave a drive its first and its second disk, and the --free of
  // each drive.
  std::array<std::string, drive_letters> first_disk_option;
  std::array<std::string, drive_letters> second_disk_option;
  std::array<std::string, drive_letters> free_option;
  // Each drive's disks as given, for the note at an early end.
  std::array<std::vector<std::string>, drive_letters> disk_paths;
  dos_program_settings program{};
  // The path of each drive's last --drive, and whether a --map followed it.
  std::array<std::string, drive_letters> last_disk_path;
  std::array<bool, drive_letters> last_disk_mapped{};
  // --report FILE: where the run's record goes; empty for none.
  std::string report_path;
  std::string report_option;
  // --bag: the destination drive's folder, made a bag at start.
  std::optional<bag_place> bag;
};

enum class host_request { run, help, version };

struct host_command {
  host_request request = host_request::run;
  host_settings settings;
  std::vector<size_t> program_arguments;  // indices into the arguments
};

// Parses the arguments (argv without argv[0]) into *command; false with
// the reason in one line in *error.
bool parse_host_arguments(std::span<const std::string_view> arguments, host_command* command, std::string* error);

// "A", "a", "A:" or "a:" as 0, and so on to Z.
std::optional<uint8_t> parse_drive_letter(std::string_view text);

// Sets the machine up from the settings (host.cpp): every handle closed
// and the standard ones opened afresh, drives, devices and memory replaced.
void apply_host_settings(host_settings& settings);
