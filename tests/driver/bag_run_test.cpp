// Bags that runs of the program leave, judged by the BagIt reader that was
// written apart from the writer (tests/common/bagit_check.h): a clean
// restore whose names need percent-encoding or are UTF-8 made from code
// page 437, a run cancelled at a disk that is not there, and a --salvage
// run past a lost disk, whose partial files stay in the payload.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bagit_check.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A shell word: the text in single quotes, each quote in it closed, escaped
// and opened again.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Runs the shell command in dir, its output kept apart; the exit status.
int run_in(const scratch_dir& dir, const std::string& command) {
  const std::string line = "cd " + quoted(dir.path().string()) + " && { " + command + "; } >run.out 2>run.err </dev/null";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct bag_run {
  const char* name;
  std::string set;       // quobrant-mkset's arguments after the output folder
  std::string disks;     // the source drive's --drive options, over set/
  std::string options;   // more host options
  int status;
  std::vector<std::string> payload;  // the files below data/, sorted
};

std::vector<bag_run> bag_runs() {
  return {
      {"names to encode",
       "'a=C:\\DOCS\\100%.TXT,date=1994-03-05,time=10:20:30' 'b=C:\\DOCS\\B.TXT,method=1' "
       "\"c=C:\\\\$(printf '\\202')T\\\\ZERO.BIN\"",
       "", "", 0, {"DOCS/100%.TXT", "DOCS/B.TXT", "\xC3\xA9T/ZERO.BIN"}},
      {"cancelled at a missing disk", "'a=C:\\A.TXT' 'b=C:\\B.TXT' 'c=C:\\C.BIN'", "--drive A=set/disk1", "", 2,
       {"A.TXT"}},
      {"salvaged past a lost disk", "'a=C:\\A.TXT' 'b=C:\\B.TXT' 'c=C:\\C.BIN'",
       "--drive A=set/disk1 --drive A=lost --drive A=set/disk3", "--salvage", 2, {"A.TXT", "B.TXT"}},
  };
}

std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(BagRuns, LeaveBagsThatTheReaderFindsValid) {
  for (const bag_run& run : bag_runs()) {
    SCOPED_TRACE(run.name);
    scratch_dir dir;
    dir.write_file("a", "hello\n");
    std::string lines;
    for (int i = 0; i < 700; ++i) lines += std::to_string(i * 7919) + "\n";
    dir.write_file("b", lines);
    dir.write_file("c", std::string(3000, '\0') + lines);
    dir.make_dir("lost");
    ASSERT_EQ(run_in(dir, std::string(MKSET_BINARY) + " --capacity 4K set " + run.set), 0);
    std::string disks = run.disks;
    if (disks.empty()) {
      for (int disk = 1; fs::exists(dir.path() / ("set/disk" + std::to_string(disk))); ++disk)
        disks += " --drive A=set/disk" + std::to_string(disk);
    }
    const int status = run_in(dir, std::string(QUOBRANT_BINARY) + " --bag " + disks + " " + run.options +
                                        " --drive C=bag C:");
    EXPECT_EQ(status, run.status) << read_host_file(dir.path() / "run.out") << read_host_file(dir.path() / "run.err");
    EXPECT_EQ(bagit_faults(dir.path() / "bag"), std::vector<std::string>{});
    EXPECT_EQ(files_below(dir.path() / "bag/data"), run.payload);
  }
}

}  // namespace
