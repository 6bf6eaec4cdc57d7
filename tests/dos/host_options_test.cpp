// Host options: what they set up, how they are taken out of the program's
// arguments, and the one-line report of a bad one.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/machine.h"
#include "scratch_dir.h"

namespace {

// Feeds option lists to host_configure and whole argument vectors to host_startup, then reads the
// result back through DOS calls, the program settings and the error text. The fixture makes two
// directories and a plain file for the options to name, and a marker file in the first directory
// shows which one a drive stands for. The set-up is shared by the process, so it is reset before
// and after a test. Startups that end the process run in a child, where their exit status and
// standard error can be checked.
class HostOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    a = scratch.make_dir("a");
    b = scratch.make_dir("b");
    // Found in a but not in b, so a successful dos_stat of MARK proves that a drive is mapped to
    // a.
    scratch.write_file("a/MARK", "");
    // Exists but is neither a directory nor long enough for a disk image, which gives --drive a
    // path to refuse for its contents.
    file = scratch.write_file("plain", "");
  }
  void TearDown() override { host_reset(); }

  scratch_dir scratch;
  std::string a;
  std::string b;
  std::string file;
};

struct bad_case {
  std::vector<std::string> options;
  std::string message;  // the whole one-line report
};

TEST_F(HostOptions, BadOptionsAreReportedInOneLineAndChangeNothing) {
  // A report repeats the option as it was typed, with a space or with '=', except that an unknown
  // option is named without its value. Some rules wait for the whole list: two disks on A are
  // refused because a later --current makes C the current drive. Others depend on order:
  // --given-as needs a --drive for its letter before it. The last rows name one directory in
  // several spellings, so the comparison must be of directories, not of text.
  const std::vector<bad_case> cases = {
      {{"--frob"}, "--frob: unknown host option"},
      {{"--frob=1"}, "--frob: unknown host option"},
      {{"--drive"}, "--drive: needs a value"},
      {{"--drive", "A"}, "--drive A: expected a drive letter A to Z, '=' and a host directory or disk image"},
      {{"--drive", "A="}, "--drive A=: expected a drive letter A to Z, '=' and a host directory or disk image"},
      {{"--drive=1=" + b}, "--drive=1=" + b + ": expected a drive letter A to Z, '=' and a host directory or disk image"},
      {{"--drive", "AB=" + b}, "--drive AB=" + b + ": expected a drive letter A to Z, '=' and a host directory or disk image"},
      {{"--drive", "B=" + b + "/none"}, "--drive B=" + b + "/none: no such file or directory"},
      {{"--drive", "B=" + file}, "--drive B=" + file + ": not a FAT12 or FAT16 disk image: too short for a boot sector"},
      {{"--drive", "B=" + a, "--drive", "B=" + b},
       "--drive B=" + b + ": only the current drive (A:) may have more than one disk"},
      {{"--drive", "A=" + a, "--drive", "A=" + b, "--current", "C"},
       "--drive A=" + b + ": only the current drive (C:) may have more than one disk"},
      {{"--current", "AA"}, "--current AA: expected a drive letter A to Z"},
      {{"--current=5"}, "--current=5: expected a drive letter A to Z"},
      {{"--free", "C=12"}, "--free C=12: the drive has no --drive"},
      {{"--free", "A=12x"}, "--free A=12x: expected a drive letter A to Z, '=' and a number of bytes"},
      {{"--free", "A=99999999999999999999"},
       "--free A=99999999999999999999: expected a drive letter A to Z, '=' and a number of bytes"},
      {{"--device", "LPT4=/x"}, "--device LPT4=/x: expected PRN, LPT1 to LPT3 or COM1 to COM4, '=' and a host path"},
      {{"--device", "AUX=/x"}, "--device AUX=/x: expected PRN, LPT1 to LPT3 or COM1 to COM4, '=' and a host path"},
      {{"--device=LPT1="}, "--device=LPT1=: expected PRN, LPT1 to LPT3 or COM1 to COM4, '=' and a host path"},
      {{"--memory", "12Q"}, "--memory 12Q: expected a number of bytes, optionally followed by K"},
      {{"--memory", "K"}, "--memory K: expected a number of bytes, optionally followed by K"},
      {{"--memory", "1025K"}, "--memory 1025K: more than the 1024K that DOS can address"},
      {{"--help=1"}, "--help=1: takes no value"},
      {{"--only"}, "--only: needs a value"},
      {{"--only="}, "--only=: expected a DOS path or name, with * and ? as DOS takes them"},
      {{"--only", "A\x1b[2J"}, "--only A\x1b[2J: expected a DOS path or name, with * and ? as DOS takes them"},
      {{"--given-as", "A"}, "--given-as A: expected a drive letter A to Z, '=' and the name the disk was given as"},
      {{"--given-as", "B=disk1.img"}, "--given-as B=disk1.img: no --drive for B: before it"},
      {{"--drive", "B=" + b, "--given-as", "B=x", "--given-as=B=y"}, "--given-as=B=y: the last disk of B: has a name already"},
      {{"--decoded-from", "B="}, "--decoded-from B=: expected a drive letter A to Z, '=' and the host file the image was decoded from"},
      {{"--drive", "B=" + b, "--decoded-from", "B=" + b + "/none"}, "--decoded-from B=" + b + "/none: no such file"},
      {{"--drive", "B=" + b, "--decoded-from", "B=" + file, "--decoded-from", "B=" + file},
       "--decoded-from B=" + file + ": the last disk of B: has its file already"},
      // A drive that is a disk of the source drive, however it is spelt
      // (the first: the working directory, the current drive's default).
      {{"--drive", "C=."}, "--drive C=.: the same directory as a disk of the source drive (A:)"},
      {{"--drive", "A=" + a, "--drive", "C=" + a},
       "--drive C=" + a + ": the same directory as a disk of the source drive (A:)"},
      {{"--drive", "A=" + a, "--drive", "C=" + a + "/"},
       "--drive C=" + a + "/: the same directory as a disk of the source drive (A:)"},
      {{"--drive", "A=" + a, "--drive", "C=" + b + "/../a"},
       "--drive C=" + b + "/../a: the same directory as a disk of the source drive (A:)"},
      {{"--drive", "A=" + b, "--drive", "A=" + a, "--drive", "d:=" + a},
       "--drive d:=" + a + ": the same directory as a disk of the source drive (A:)"},
      {{"--drive", "C=" + b, "--current", "C", "--drive", "B=" + b},
       "--drive B=" + b + ": the same directory as a disk of the source drive (C:)"},
  };
  // The good set-up that has to survive the refused ones below: one drive, A, standing on a.
  ASSERT_TRUE(host_configure({"--drive", "A=" + a}));
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string error;
    EXPECT_FALSE(host_configure(c.options, &error));
    EXPECT_EQ(error, c.message);
    dos_file_status status{};
    // MARK is still reachable, so A was not moved to b or dropped by the options that came before
    // the bad one.
    EXPECT_EQ(dos_stat("A:\\MARK", &status), dos_ok);
    // Selecting a drive returns the number of drives. A count of 1 shows that no B or C from a
    // refused list was kept.
    EXPECT_EQ(dos_select_disk(0), 1);
  }
}

TEST_F(HostOptions, StartupReportsABadOptionOnStandardErrorWithStatusTwo) {
  std::vector<std::string> arguments = {"quobrant", "-l", "--drive", "Q=" + b + "/none", "A:"};
  std::vector<char*> argv;
  // argv points into the strings in arguments, so that vector must not change while argv is in
  // use.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The closing null is in argv but not in the count, hence the minus one. The pattern spans the
  // whole of standard error: the program's name, the report and one newline, with the scratch path
  // left open.
  EXPECT_EXIT(host_startup(static_cast<int>(argv.size()) - 1, argv.data()), ::testing::ExitedWithCode(2),
              "^quobrant: --drive Q=[^\n]*/none: no such file or directory\n$");
}

// The usage text is the program's own (cli/usage/help shows the whole
// output): --help runs the program with no arguments, and the host options
// follow when it ends.
TEST_F(HostOptions, HelpRunsTheProgramForItsUsageAndVersionEndsTheStartup) {
  const std::string options_text = host_options_text();
  for (const char* option :
       {"--drive", "--current", "--map", "--free", "--device", "--memory", "--keep-going", "--salvage", "--only"}) {
    EXPECT_NE(options_text.find(option), std::string::npos) << option;
  }
  // The usage line comes from the program itself, so the host's text must not bring a second one.
  EXPECT_EQ(options_text.find("Usage:"), std::string::npos);

  std::string name = "quobrant";
  std::string help = "--help";
  std::string bad = "--bogus";
  // --bogus would be refused if it were read. Coming after --help, and after --version below, it
  // shows that both take effect before the rest of the line is judged.
  char* help_argv[] = {name.data(), help.data(), bad.data(), nullptr};
  const std::vector<char*> program = host_startup(3, help_argv);
  // The program's name and the closing null are left, so the program sees a run with no arguments.
  ASSERT_EQ(program.size(), 2u);
  EXPECT_STREQ(program[0], "quobrant");
  EXPECT_EQ(program[1], nullptr);
  EXPECT_EQ(machine().text_at_exit, options_text);
  // The text waits in shared machine state for the end of the program; it is cleared so that it
  // does not outlast this check.
  machine().text_at_exit.clear();

  std::string version = "--version";
  char* version_argv[] = {name.data(), version.data(), bad.data(), nullptr};
  // --version ends the process with status 0 and writes nothing to standard error.
  EXPECT_EXIT(host_startup(3, version_argv), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(HostOptions, StartupTakesHostOptionsOutOfTheProgramArguments) {
  // Mixes both spellings of host options with the program's own arguments. "--" ends the host
  // options and is itself removed, so the --drive after it goes to the program. Nine arguments
  // become five and a closing null.
  std::vector<std::string> arguments = {"quobrant", "-l",     "--drive", "C=" + a, "--current=c",
                                        "X:",       "--",     "--drive", "-nd"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  const std::vector<char*> program = host_startup(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(program.size(), 6u);
  EXPECT_STREQ(program[0], "quobrant");
  EXPECT_STREQ(program[1], "-l");
  EXPECT_STREQ(program[2], "X:");
  EXPECT_STREQ(program[3], "--drive");
  EXPECT_STREQ(program[4], "-nd");
  EXPECT_EQ(program[5], nullptr);
  // The lower-case c was accepted, and C is drive 2 when counting from 0.
  EXPECT_EQ(dos_current_drive(), 2);
  dos_file_status status{};
  EXPECT_EQ(dos_stat("MARK", &status), dos_ok);
}

// --only is the program's, as --keep-going is: every pattern, in the
// order given and as typed, and none after a set-up without it.
TEST_F(HostOptions, OnlyPatternsReachTheProgramInTheirOrder) {
  ASSERT_TRUE(host_configure(
      {"--drive", "A=" + a, "--only", "*.DBF", "--keep-going", "--only=c:\\wp51\\", "--only", "*.DBF"}));
  const dos_program_settings settings = dos_get_program_settings();
  EXPECT_TRUE(settings.keep_going);
  // The repeated pattern is kept, and the path keeps its lower case and its trailing backslash.
  EXPECT_EQ(settings.only, (std::vector<std::string>{"*.DBF", "c:\\wp51\\", "*.DBF"}));
  // A new set-up replaces the settings as a whole; patterns from the one before are not added to
  // it.
  ASSERT_TRUE(host_configure({"--drive", "A=" + a}));
  EXPECT_TRUE(dos_get_program_settings().only.empty());
}

TEST_F(HostOptions, DriveCountIsTheHighestMappedLetterWithTheCurrentDrive) {
  struct count_case {
    std::vector<std::string> options;
    uint8_t count;
  };
  // Unmapped letters below the highest one count too: B and a current D give 4 although C has no
  // directory. With no options, A alone gives 1.
  const std::vector<count_case> cases = {
      {{}, 1},
      {{"--drive", "B=" + a}, 2},
      {{"--drive", "B=" + a, "--current", "D"}, 4},  // D is the working directory
      {{"--drive", "a:=" + a, "--drive", "Z=" + b}, 26},
      {{"--drive", "C=" + a, "--current", "C"}, 3},
  };
  for (const count_case& c : cases) {
    ASSERT_TRUE(host_configure(c.options));
    // Selecting the drive that is already current returns the count without changing anything.
    EXPECT_EQ(dos_select_disk(dos_current_drive()), c.count);
  }
}

TEST_F(HostOptions, FreeSpaceIsTheHostFigureInFullOrTheGivenOne) {
  // 123456789012 does not fit in 32 bits, so a figure cut to that width anywhere on the way would
  // show.
  ASSERT_TRUE(host_configure({"--drive", "A=" + a, "--drive", "C=" + b, "--free", "C=123456789012"}));
  uint64_t free_bytes = 0;
  // Drives count from 1 in this call, and 0 means the current drive, so 3 is C. dos_select_disk
  // counts from 0 instead.
  ASSERT_EQ(dos_disk_free(3, &free_bytes), dos_ok);
  EXPECT_EQ(free_bytes, 123456789012u);

  struct statvfs figures;
  ASSERT_EQ(statvfs(a.c_str(), &figures), 0);
  // The cast comes before the multiplication, so the product is worked out in 64 bits even where
  // the statvfs fields are narrower.
  const uint64_t host_free = static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
  ASSERT_EQ(dos_disk_free(0, &free_bytes), dos_ok);
  // Others write on the same file system meanwhile; the figure is not cut.
  const uint64_t slack = 64u << 20;
  EXPECT_LT(free_bytes, host_free + slack);
  // The slack is added to the other side instead of being subtracted, since an unsigned difference
  // would wrap on a disk with less than 64 MiB free.
  EXPECT_GT(free_bytes + slack, host_free);
  // Drive 1 is A, the same drive that 0 stood for above, now asked for by number.
  ASSERT_EQ(dos_disk_free(1, &free_bytes), dos_ok);
  EXPECT_GT(free_bytes + slack, host_free);
}

}  // namespace
