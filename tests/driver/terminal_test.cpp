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
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class TerminalPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quobrant-tty-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "a") << "first file";
    std::ofstream(dir_ / "b") << "second file";
    // The second file's data lies on disk 2, which is never inserted.
    std::string make = "cd '" + dir_.string() + "' && " MKSET_BINARY
                       " --capacity 400 set 'a=C:\\A' 'b=C:\\B,disk=2' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the program on a new pseudo-terminal whose slave side the test
  // keeps open, so that its settings can be read after the program ends.
  void start() {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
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
      execl(QUOBRANT_BINARY, QUOBRANT_BINARY, "--drive", "A=set/disk1", "--drive", "D=out", "D:",
            static_cast<char*>(nullptr));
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

  // Types once the program waits for a key: a key typed earlier would meet
  // the terminal's usual line settings.
  void type(const std::string& keys) {
    termios now{};
    for (int tries = 0; tries < 5000; ++tries) {
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) break;
      usleep(1000);
    }
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int wait_status() {
    int status = 0;
    waitpid(child_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The signal that ended the program; 0 when it exited.
  int wait_signal() {
    int status = 0;
    waitpid(child_, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  // The terminal's settings now are those from before the program ran.
  void expect_terminal_as_before() {
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
  }

  fs::path dir_;
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  termios before_{};
  std::string output_;
  size_t seen_ = 0;
};

constexpr const char* prompt = "Press any key when ready or ctrl-C to cancel operation...";

TEST_F(TerminalPrompt, KeysAreReadOneByteAtATimeWithoutEchoAndCtrlCCancels) {
  start();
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
  start();
  ASSERT_TRUE(read_until("Insert disk number 2 in drive A:")) << output_;
  ASSERT_TRUE(read_until(prompt)) << output_;
  // Sent once the program has set the terminal for its key.
  termios now{};
  for (int tries = 0; tries < 5000; ++tries) {
    if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) break;
    usleep(1000);
  }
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

}  // namespace
