// The disk prompt on a real terminal: the binary runs on a pseudo-terminal
// and the test types at it.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The program on a pseudo-terminal, and what it shows there.
// It runs in a scratch directory with an empty out/ for drive D.
class terminal_run : public ::testing::Test {
 protected:
  terminal_run() { scratch_.make_dir("out"); }

  // Starts the program on a new pseudo-terminal whose slave side the test
  // keeps open, so that its settings can be read after the program ends.
  void start(std::vector<std::string> arguments) {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    arguments.insert(arguments.begin(), QUOBRANT_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(master_);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execv(QUOBRANT_BINARY, argv.data());
      _exit(127);
    }
  }

  // Reads until the text has appeared, or five seconds have passed.
  bool read_until(const std::string& text) {
    for (int waited = 0; output_.find(text, seen_) == std::string::npos; ++waited) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) {
        if (waited > 50) return false;
        continue;
      }
      char buffer[512];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<size_t>(got));
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }

  // The terminal's settings once the program has set it for its key (line
  // mode off), or after five seconds as they are then.
  termios settings_for_a_key() {
    termios now{};
    for (int tries = 0; tries < 5000; ++tries) {
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) break;
      usleep(1000);
    }
    return now;
  }

  // Types once the program waits for a key: a key typed earlier would meet
  // the terminal's usual line settings.
  void type(const std::string& keys) {
    settings_for_a_key();
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The signal that ended the program; 0 when it exited.
  int wait_signal() {
    int status = 0;
    waitpid(child_, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  int wait_status() {
    int status = 0;
    waitpid(child_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The terminal's settings are as they were before the program ran.
  void expect_terminal_as_before() {
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
  }

  scratch_dir scratch_;
  fs::path dir_ = scratch_.path();
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  termios before_{};
  std::string output_;
  size_t seen_ = 0;
};

class TerminalPrompt : public terminal_run {
 protected:
  void SetUp() override {
    scratch_.write_file("a", "first file");
    scratch_.write_file("b", "second file");
    // The second file's data lies on disk 2, which is never inserted.
    std::string make = "cd '" + dir_.string() + "' && " MKSET_BINARY
                       " --capacity 400 set 'a=C:\\A' 'b=C:\\B,disk=2' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
};

constexpr const char* prompt = "Press any key when ready or ctrl-C to cancel operation...";

TEST_F(TerminalPrompt, KeysAreReadOneByteAtATimeWithoutEchoAndCtrlCCancels) {
  start({"--drive", "A=set/disk1", "--drive", "D=out", "D:"});
  ASSERT_TRUE(read_until("Insert disk number 2 in drive A:")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;

  type("x");
  ASSERT_TRUE(read_until("Incorrect disk inserted...")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;

  // An arrow key sends three bytes: three key presses, three wrong disks.
  type("\033[A");
  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(read_until("Incorrect disk inserted...")) << output_;
    ASSERT_TRUE(read_until(prompt)) << output_;
  }

  type("\003");
  ASSERT_TRUE(read_until("\r\nOperation cancelled...\r\n")) << output_;
  EXPECT_EQ(wait_status(), 2);

  // No key was echoed: nothing but the program's text reached the screen.
  EXPECT_EQ(output_.find('x'), std::string::npos) << output_;
  EXPECT_EQ(output_.find("[A"), std::string::npos) << output_;

  expect_terminal_as_before();
  EXPECT_FALSE(fs::exists(dir_ / "out" / "B"));
  close(master_);
  close(slave_);
}

// A signal sent with kill while the prompt waits for its key, with the
// terminal set for it (no echo, no line mode, no signal keys): the
// terminal is put back as it was, and the program still dies of that
// signal, as its parent must see.
class SignalAtThePrompt : public TerminalPrompt, public ::testing::WithParamInterface<int> {};

TEST_P(SignalAtThePrompt, PutsTheTerminalBackAndDiesOfTheSignal) {
  const int signal_number = GetParam();
  start({"--drive", "A=set/disk1", "--drive", "D=out", "D:"});
  ASSERT_TRUE(read_until("Insert disk number 2 in drive A:")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;
  // Sent once the program has set the terminal for its key.
  const termios now = settings_for_a_key();
  ASSERT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
  ASSERT_EQ(kill(child_, signal_number), 0);
  EXPECT_EQ(wait_signal(), signal_number);
  expect_terminal_as_before();
  close(master_);
  close(slave_);
}

INSTANTIATE_TEST_SUITE_P(KilledBy, SignalAtThePrompt, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& killed_by) {
                           return std::string(sigabbrev_np(killed_by.param));
                         });

// A run with --keep-going at a terminal, its drive A one directory in which
// the test changes the disks as a user changes floppies: disk 3 is lost,
// and the user answers its prompt with disk 2 still in the drive.
class TerminalKeepGoing : public terminal_run {
 protected:
  void SetUp() override {
    // Six files of 700 to 4200 bytes over four disks of 3000 bytes: T4 runs
    // from disk 2 onto disk 3, T5 from disk 3 onto disk 4, and T6 lies
    // whole on disk 4.
    std::string make = "cd '" + dir_.string() + "' && for i in 1 2 3 4 5; do head -c $((i * 700)) /dev/zero | " +
                       "tr '\\0' $i >t$i; done && printf 'six' >t6 && " MKSET_BINARY
                       " --capacity 3000 set 't1=C:\\T1' 't2=C:\\T2' 't3=C:\\T3' 't4=C:\\T4' 't5=C:\\T5' "
                       "'t6=C:\\T6' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(fs::exists(dir_ / "set" / "disk4" / "FILE0006.4"));
    insert_disk(1);
  }

  // Takes the disk in the drive out and puts disk number in: the files
  // change, the directory stays, as at a floppy's mount point.
  void insert_disk(int number) {
    fs::create_directories(dir_ / "drive");
    for (const fs::directory_entry& file : fs::directory_iterator(dir_ / "drive")) remove_tree(file.path());
    fs::copy(dir_ / "set" / ("disk" + std::to_string(number)), dir_ / "drive");
  }

  // The names built by append, not by "T" + to_string, which GCC 12's
  // -Wrestrict takes for an overlapping copy in a Release build.
  bool restored(int number) {
    const std::string digits = std::to_string(number);
    const fs::path copy = dir_ / "out" / std::string("T").append(digits);
    return fs::exists(copy) && read_host_file(copy) == read_host_file(dir_ / std::string("t").append(digits));
  }
};

TEST_F(TerminalKeepGoing, TheUserAnswersThePromptsAndALostDiskCostsOnlyItsFiles) {
  start({"--keep-going", "--drive", "A=drive", "--drive", "D=out", "D:"});
  ASSERT_TRUE(read_until("Insert disk number 2 in drive A:")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;
  insert_disk(2);
  type(" ");
  ASSERT_TRUE(read_until("Restoring file 3 of 6: D:\\T3 ... Reading disk 2...")) << output_;

  // Disk 3 is lost: the key is pressed with disk 2 still in. T4 is given up
  // at once, and T5, whose volume the disk should hold, without a prompt.
  ASSERT_TRUE(read_until("Insert disk number 3 in drive A:")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;
  type(" ");
  ASSERT_TRUE(read_until("Incorrect disk inserted...")) << output_;
  ASSERT_TRUE(read_until("Unable to open file: A:\\FILE0005.3")) << output_;

  ASSERT_TRUE(read_until("Insert disk number 4 in drive A:")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;
  insert_disk(4);
  type(" ");
  ASSERT_TRUE(read_until("Restoring file 6 of 6: D:\\T6 ... Reading disk 4...")) << output_;
  ASSERT_TRUE(read_until("Restored 4 of 6 files.\r\nNot restored:\r\n"
                         "  D:\\T4: volume A:\\FILE0004.3 not found\r\n"
                         "  D:\\T5: volume A:\\FILE0005.3 not found\r\n"))
      << output_;
  EXPECT_EQ(wait_status(), 2);

  EXPECT_EQ(output_.find("Insert disk number 3", output_.find("Incorrect disk inserted")), std::string::npos)
      << "the prompt for the lost disk came again:\n"
      << output_;
  for (int number : {1, 2, 3, 6}) EXPECT_TRUE(restored(number)) << "T" << number;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "T4"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "T5"));
  expect_terminal_as_before();
  close(master_);
  close(slave_);
}

}  // namespace
