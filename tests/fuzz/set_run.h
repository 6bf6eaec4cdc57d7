// One in-process run of quobrant over a backup set laid out in the scratch
// directory, with the checks that hold for every set, however damaged:
//
//   - the run ends by returning 0 or through dos_exit with 0, 1 or 2;
//   - the console text holds no control character but newlines and bells;
//   - the source disks are unchanged afterwards;
//   - nothing is written outside the destination drive's directory (the
//     scratch root, a directory beside the destination, a file in it that
//     a symbolic link in the destination points at and one that a hard
//     link at the target name A.TXT shares its bytes with, all stay as
//     they were).
//
// Layout: disk1/ and disk2/ are the two disks of drive A (a key read at a
// disk prompt puts disk 2 in, the next one is Ctrl-C, so no run waits for
// a key), dest/ is drive D and holds a link OUTSIDE to ../outside and the
// links at A.TXT and B.TXT that set_run.cpp lays out, LPT1 is the file
// lpt1.out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct set_file {
  int disk;  // 1 or 2
  std::string name;
  std::vector<uint8_t> bytes;
};

// What the first byte of an input chooses.
enum : uint8_t {
  run_destination_mask = 0x03,  // 0 -l, 1 D:, 2 D:\OUT, 3 LPT1
  run_no_decompress = 0x04,
  run_little_free = 0x08,       // D: reports 4096 bytes free, else 1 TiB
  run_little_memory = 0x10,     // 80K of conventional memory, else 640K
};

// Lays the files out, runs quobrant with the flags' command line and
// checks the outcome. Returns the exit status.
int run_set(uint8_t flags, const std::vector<set_file>& files);

}  // namespace fuzz
