// The keyboard (function 07h), disk sequences, the cursor and console
// output, on pipes and on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/host_console.h"
#include "scratch.h"

namespace {

// Puts a descriptor in place of standard input for one test.
class replaced_stdin {
 public:
  explicit replaced_stdin(int fd) : saved_(dup(STDIN_FILENO)) {
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  replaced_stdin(const replaced_stdin&) = delete;
  replaced_stdin& operator=(const replaced_stdin&) = delete;
  ~replaced_stdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Standard input from a pipe that holds text and is then closed.
int pipe_holding(const std::string& text) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  close(ends[1]);
  return ends[0];
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override { host_reset(); }
  void TearDown() override { host_reset(); }
  scratch_dir scratch;
};

TEST_F(Keyboard, ReadsOneByteAtATimeFromAPipeAndCtrlCAtItsEnd) {
  const replaced_stdin input(pipe_holding("a\r\x03" "b"));
  EXPECT_EQ(dos_read_key(), 'a');
  EXPECT_EQ(dos_read_key(), '\r');
  EXPECT_EQ(dos_read_key(), 3);
  // Nothing was read ahead of the key.
  char next = 0;
  ASSERT_EQ(read(STDIN_FILENO, &next, 1), 1);
  EXPECT_EQ(next, 'b');
  EXPECT_EQ(dos_read_key(), 3);
  EXPECT_EQ(dos_read_key(), 3);
}

bool exists_on_a(const char* path) {
  dos_file_status status{};
  return dos_stat(path, &status) == dos_ok;
}

TEST_F(Keyboard, ADiskSequenceIsChangedByEveryKeyReadWithoutStandardInput) {
  for (const std::string disk : {"disk1", "disk2", "disk3"}) {
    scratch.make_dir(disk);
    scratch.write_file(disk + "/mark." + disk, "");
  }
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + (scratch / "disk1"), "--drive", "a=" + (scratch / "disk2"),
                              "--drive=A:=" + (scratch / "disk3"), "--free", "A=5000"},
                             &error))
      << error;
  const replaced_stdin input(pipe_holding("zz"));
  EXPECT_EQ(dos_select_disk(0), 1);
  EXPECT_TRUE(exists_on_a("A:\\MARK.DISK1"));
  EXPECT_EQ(dos_read_key(), '\r');
  EXPECT_TRUE(exists_on_a("A:\\MARK.DISK2"));
  EXPECT_FALSE(exists_on_a("A:\\MARK.DISK1"));
  EXPECT_EQ(dos_read_key(), '\r');
  EXPECT_TRUE(exists_on_a("MARK.DISK3"));
  uint64_t free_bytes = 0;
  EXPECT_EQ(dos_disk_free(1, &free_bytes), dos_ok);
  EXPECT_EQ(free_bytes, 5000u);
  // After the last disk the sequence cancels, and the last disk stays in.
  EXPECT_EQ(dos_read_key(), 3);
  EXPECT_EQ(dos_read_key(), 3);
  EXPECT_TRUE(exists_on_a("A:\\MARK.DISK3"));
  char next = 0;
  ASSERT_EQ(read(STDIN_FILENO, &next, 1), 1);
  EXPECT_EQ(next, 'z');
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string drain(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Types the key once the read has put the terminal into raw mode: a key
// typed before would meet the line discipline's usual settings.
uint8_t read_key_typed(int master, int slave, char key) {
  std::thread typist([=] {
    termios now{};
    for (int tries = 0; tries < 500; ++tries) {
      if (tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0) break;
      usleep(1000);
    }
    if (write(master, &key, 1) != 1) std::abort();
  });
  uint8_t got = dos_read_key();
  typist.join();
  return got;
}

// On a terminal: no echo, Ctrl-C and Enter as DOS gives them, and the
// terminal as it was after each read.
TEST_F(Keyboard, TerminalKeysComeRawAndTheTerminalIsPutBack) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  ASSERT_NE(before.c_iflag & ICRNL, 0u);
  const replaced_stdin input(slave);

  EXPECT_EQ(read_key_typed(master, slave, '\x03'), 3);
  EXPECT_EQ(read_key_typed(master, slave, '\r'), '\r');
  EXPECT_EQ(read_key_typed(master, slave, 'q'), 'q');

  termios after;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
  EXPECT_TRUE(same_settings(before, after));
  fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(drain(master), "");  // nothing echoed
  close(master);
}

// Runs program in a child process whose standard output is a
// pseudo-terminal, as the start-up sets it up, and gives 0 when the
// terminal received exactly what was expected.
int run_on_terminal(void (*program)(), const std::string& expected) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 3;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(master);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    host_reset();
    install_console_output();
    program();
    std::fflush(stdout);
    _exit(0);
  }
  close(slave);
  const std::string got = drain(master);  // until the child's side is closed
  int status = 0;
  waitpid(child, &status, 0);
  if (got == expected) return 0;
  std::fprintf(stderr, "terminal got [%s]\n", got.c_str());
  return 1;
}

TEST(Console, TerminalShowsCp437InUtf8AndTheCursorSequences) {
  EXPECT_EXIT(_exit(run_on_terminal(
                  [] {
                    std::printf("caf\x82 \xc9\xcd\xbb\n");
                    uint16_t done = 0;
                    dos_write(dos_stdout, "\x9a", 1, &done);
                    bios_set_cursor_type(0x2000);
                    bios_set_cursor_type(0x0607);
                  },
                  "caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\xC3\x9C\033[?25l\033[?25h")),
              ::testing::ExitedWithCode(0), "");
}

TEST(Console, RedirectedOutputHoldsTheProgramBytesOnly) {
  scratch_dir scratch;
  const std::string path = scratch / "out";
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        host_reset();
        install_console_output();
        std::printf("caf\x82\n");
        bios_set_cursor_type(0x2000);
        bios_set_cursor_type(0x0607);
        uint16_t done = 0;
        dos_write(dos_stdout, "\x9a", 1, &done);
        dos_exit(bios_get_video_mode() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_host_file(path), "caf\x82\n\x9a");
}

TEST(Console, ExitShowsACursorThatWasLeftHidden) {
  EXPECT_EXIT(_exit(run_on_terminal(
                  [] {
                    bios_set_cursor_type(0x2000);
                    std::printf("x");
                    dos_exit(0);
                  },
                  "\033[?25lx\033[?25h")),
              ::testing::ExitedWithCode(0), "");
}

// A process that the start-up set up, on two pseudo-terminals: the
// keyboard and screen, and COM1. It hides the cursor, sets COM1 to raw
// mode and waits for a key, until the test kills it.
class killed_at_the_key {
 public:
  killed_at_the_key() {
    ok_ = openpty(&screen_, &keyboard_, nullptr, nullptr, nullptr) == 0 &&
          openpty(&line_, &com1_, com1_name_, nullptr, nullptr) == 0 && tcgetattr(keyboard_, &keyboard_before_) == 0 &&
          tcgetattr(com1_, &com1_before_) == 0;
  }

  // Starts the process, with sig_ign ignored from its start as nohup does,
  // waits until it has both terminals set for the key read and raw mode,
  // then sends the signals. Gives the signal that ended the process, or 0.
  int run(std::initializer_list<int> signals, int ignored_from_start = 0) {
    if (!ok_) return 0;
    std::fflush(stdout);
    child_ = fork();
    if (child_ == 0) wait_for_a_key(ignored_from_start);
    wait_until_set();
    for (const int signal_number : signals) kill(child_, signal_number);
    int status = 0;
    waitpid(child_, &status, 0);
    fcntl(screen_, F_SETFL, O_NONBLOCK);
    screen_text_ = drain(screen_);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  bool terminals_as_before() const {
    termios keyboard_now;
    termios com1_now;
    return tcgetattr(keyboard_, &keyboard_now) == 0 && same_settings(keyboard_now, keyboard_before_) &&
           tcgetattr(com1_, &com1_now) == 0 && same_settings(com1_now, com1_before_);
  }
  const std::string& screen_text() const { return screen_text_; }

 private:
  [[noreturn]] void wait_for_a_key(int ignored_from_start) {
    if (ignored_from_start != 0) std::signal(ignored_from_start, SIG_IGN);
    dup2(keyboard_, STDIN_FILENO);
    dup2(keyboard_, STDOUT_FILENO);
    std::string device = std::string("COM1=") + com1_name_;
    char name[] = "quobrant";
    char option[] = "--device";
    char* argv[] = {name, option, device.data(), nullptr};
    host_startup(3, argv);
    dos_handle handle = dos_no_handle;
    if (dos_open("COM1", dos_write_only, &handle) != dos_ok) _exit(3);
    dos_ioctl_set_info(handle, dos_devinfo_is_device | dos_devinfo_raw);
    bios_set_cursor_type(0x2000);
    dos_read_key();
    _exit(4);
  }

  void wait_until_set() const {
    termios keyboard_now{};
    termios com1_now{};
    for (int tries = 0; tries < 5000; ++tries) {
      if (tcgetattr(keyboard_, &keyboard_now) == 0 && (keyboard_now.c_lflag & ICANON) == 0 &&
          tcgetattr(com1_, &com1_now) == 0 && (com1_now.c_oflag & OPOST) == 0)
        return;
      usleep(1000);
    }
  }

  bool ok_ = false;
  int screen_ = -1;
  int keyboard_ = -1;
  int line_ = -1;
  int com1_ = -1;
  char com1_name_[256] = {};
  termios keyboard_before_{};
  termios com1_before_{};
  pid_t child_ = -1;
  std::string screen_text_;
};

// A fatal signal while the key read waits puts every terminal back (the
// keyboard's line settings, COM1's output processing) and shows the
// hidden cursor, and the process still dies of that very signal.
TEST(FatalSignal, PutsTheTerminalsAndTheCursorBackAndStillEndsTheProcess) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    EXPECT_EXIT(
        {
          killed_at_the_key process;
          const int ended_by = process.run({signal_number});
          const std::string& screen = process.screen_text();
          const bool cursor_shown_again = screen.find("\033[?25h") > screen.find("\033[?25l") &&
                                          screen.find("\033[?25h") != std::string::npos;
          _exit(ended_by == signal_number && process.terminals_as_before() && cursor_shown_again ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Started with a signal ignored (nohup ignores SIGHUP), the process
// leaves it ignored: a hangup does not end it, the next signal does.
TEST(FatalSignal, OneIgnoredFromTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        killed_at_the_key process;
        const int ended_by = process.run({SIGHUP, SIGTERM}, SIGHUP);
        _exit(ended_by == SIGTERM && process.terminals_as_before() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
