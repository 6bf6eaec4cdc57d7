// Setting up the machine from the host options.
//
// The host options (every argument that begins with "--"; a lone "--" ends
// them) say which host directories are the drives, which drive is current,
// what free space a drive reports, where the devices go and how much
// conventional memory there is:
//
//   --drive L=PATH       drive L (A to Z, either case, optional colon) is the
//                        host directory, disk image or block device PATH;
//                        repeated for the current drive, a sequence of disks
//                        that key reads step through
//   --map L=MAPFILE      the GNU ddrescue map of the raw image that the last
//                        --drive for L gave
//   --current L          the drive that is current at start (default A)
//   --free L=BYTES       drive L reports BYTES free
//   --device NAME=PATH   PRN, LPT1 to LPT3 or COM1 to COM4 is the host PATH
//   --memory BYTES[K]    conventional memory (default 640K)
//   --help, --version
//
// "--option=value" is the same as "--option value". Without a --drive the
// current drive is the host's working directory.
//
// In tests the machine is set up in-process:
//
//   host_reset();                       // the machine with no options
//   ASSERT_TRUE(host_configure({"--drive", "A=/tmp/a", "--drive=C=/tmp/c"}));
//
// Each call replaces the whole configuration: every handle is closed (the
// standard ones opened afresh), every drive and device mapping replaced,
// memory made anew.
#pragma once

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The machine as it is when the process starts with no host options:
// drive A, current, is the host's working directory.
void host_reset();

// Applies host options (each argument as on the command line). On a bad
// option returns false, leaves the machine as it was and gives the reason
// in one line (no "quobrant:" prefix, no newline) in *error. Program
// arguments, --help and --version count as bad options here.
bool host_configure(std::initializer_list<std::string_view> options, std::string* error = nullptr);
bool host_configure(std::span<const std::string> options, std::string* error = nullptr);

// The process start-up: takes the host options out of argv and sets the
// machine up from them, with the console. --version prints on standard
// output and exits 0; --help gives the program no arguments, so that it
// shows its usage text, and the host options follow when it ends
// (host_options_text). A bad host option prints one line on
// standard error and exits 2. Returns the program's argv: argv[0], the
// other arguments in their order, and a final null pointer (so argc is the
// size less one).
std::vector<char*> host_startup(int argc, char* argv[]);

// What --help adds after the program's own usage text: the host options.
std::string host_options_text();

// For a program run in-process (a fuzz target runs it again and again):
// while set, dos_exit throws host_exit after it has flushed standard output
// and closed every handle, instead of ending the process. host_reset and
// host_configure leave the setting as it is.
struct host_exit {
  int status;
};
void host_set_exit_throws(bool throws);

// For tests: how long a write to a device may make no progress before it
// fails as a write fault (devices.h's device_stall_limit, 30 seconds, until
// set). host_reset and host_configure leave the setting as it is.
void host_set_device_stall_limit(std::chrono::milliseconds limit);
