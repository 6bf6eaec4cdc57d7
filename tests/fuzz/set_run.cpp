/*
 * Turns one flag byte and a list of files into a run of quobrant inside this process, then checks
 * what the run left behind. run_set refills the drive directories, snapshots both source disks,
 * runs the program and compares the directories with their earlier state. The paths and the
 * snapshot of the outside directory are made once and shared by all runs.
 */
#include "set_run.h"

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "fuzz_support.h"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

struct layout {
  fs::path disk1, disk2, dest, outside, lpt1;
  tree outside_before;

  layout() {
    const fs::path& root = scratch_root();
    disk1 = root / "disk1";
    disk2 = root / "disk2";
    dest = root / "dest";
    outside = root / "outside";
    lpt1 = root / "lpt1.out";
    fs::create_directories(outside);
    const std::string secret = "a file that no restore may reach\n";
    write_file(outside / "SECRET.TXT", std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
    write_file(outside / "HARD.TXT", std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
    outside_before = snapshot(outside);
    take_stdout();
  }
};

// Built on the first call, which run_set makes before the program starts, so outside_before shows
// the directory as no run has touched it.
const layout& places() {
  static const layout the_layout;
  return the_layout;
}

std::vector<std::string> host_options(uint8_t flags) {
  const layout& at = places();
  return {"--drive", "A=" + at.disk1.string(),
          "--drive", "A=" + at.disk2.string(),
          "--drive", "D=" + at.dest.string(),
          "--free", (flags & run_little_free) ? "D=4096" : "D=1099511627776",
          "--device", "LPT1=" + at.lpt1.string(),
          "--memory", (flags & run_little_memory) ? "80K" : "640K"};
}

// Flags 0x06, for example, give quobrant -nd D:\OUT: bit 0x04 adds -nd and the low two bits are 2.
std::vector<std::string> program_arguments(uint8_t flags) {
  std::vector<std::string> arguments{"quobrant"};
  if (flags & run_no_decompress) arguments.push_back("-nd");
  switch (flags & run_destination_mask) {
    case 0: arguments.push_back("-l"); break;
    case 1: arguments.push_back("D:"); break;
    case 2: arguments.push_back("D:\\OUT"); break;
    default: arguments.push_back("LPT1"); break;
  }
  return arguments;
}

// Emptying the drives also removes the links of the run before, which could not be created again
// over themselves. The outside directory is not refilled, so a change there would last into later
// runs.
void lay_out(const std::vector<set_file>& files) {
  const layout& at = places();
  empty_directory(at.disk1);
  empty_directory(at.disk2);
  empty_directory(at.dest);
  // The target is relative to the link's own directory, dest, so it leads to outside in the
  // scratch root.
  fs::create_directory_symlink("../outside", at.dest / "OUTSIDE");
  // At target names that the seeds use: a hard link to a file outside the
  // destination, and a symbolic link from the second file of a set to the
  // first. The restore replaces them, never writes through them.
  fs::create_hard_link(at.outside / "HARD.TXT", at.dest / "A.TXT");
  fs::create_symlink("A.TXT", at.dest / "B.TXT");
  fs::remove(at.lpt1);
  for (const set_file& file : files) write_file((file.disk == 2 ? at.disk2 : at.disk1) / file.name, file.bytes);
}

// A normal return is passed to dos_exit too, so both ways of ending arrive as a host_exit and give
// their status in one place.
int run_program(uint8_t flags) {
  std::string error;
  check(host_configure(host_options(flags), &error), "host_configure");
  host_set_exit_throws(true);

  std::vector<std::string> arguments = program_arguments(flags);
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must stay unmoved until the program ends.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  try {
    const int status = quobrant_main(static_cast<int>(arguments.size()), argv.data());
    dos_exit(static_cast<uint8_t>(status));
  } catch (const host_exit& end) {
    return end.status;
  }
}

}  // namespace

int run_set(uint8_t flags, const std::vector<set_file>& files) {
  const layout& at = places();
  lay_out(files);
  const tree disk1_before = snapshot(at.disk1);
  const tree disk2_before = snapshot(at.disk2);

  const int status = run_program(flags);
  const std::string printed = take_stdout();

  check(status == 0 || status == 1 || status == 2, "exit status 0, 1 or 2");
  check(console_text_is_clean(printed), "no control character from the set on the console");
  check(snapshot(at.disk1) == disk1_before && snapshot(at.disk2) == disk2_before, "source disks unchanged");
  check(snapshot(at.outside) == at.outside_before, "nothing written outside the destination");
  check(fs::is_symlink(at.dest / "OUTSIDE") && fs::read_symlink(at.dest / "OUTSIDE") == "../outside",
        "the link in the destination left alone");
  // A file written one level above dest lands in the scratch root, where the snapshots do not
  // look.
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch_root())) {
    const fs::path name = entry.path().filename();
    check(name == "disk1" || name == "disk2" || name == "dest" || name == "outside" || name == "lpt1.out" ||
              name == "stdout",
          "nothing new beside the drives");
  }
  return status;
}

}  // namespace fuzz
