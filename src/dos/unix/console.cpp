// The console on a host terminal: the key read, console output in UTF-8
// and the terminal's cursor.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos/cp437.h"
#include "dos/host_console.h"
#include "dos/unix/fatal_signals.h"

namespace {


constexpr uint8_t ctrl_c = 3;

// One byte straight from the host's standard input (no stdio buffer, so
// nothing is read ahead of the key); none left gives Ctrl-C.
uint8_t read_one_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return ctrl_c;
  }
}

// Puts a terminal's settings back when the key has been read, or when a
// fatal signal comes while the key is awaited.
class terminal_settings_guard {
 public:
  terminal_settings_guard(int fd, const termios& saved)
      : fd_(fd), saved_(saved), record_(record_terminal_settings(fd, saved)) {}
  terminal_settings_guard(const terminal_settings_guard&) = delete;
  terminal_settings_guard& operator=(const terminal_settings_guard&) = delete;
  ~terminal_settings_guard() {
    tcsetattr(fd_, TCSANOW, &saved_);
    forget_terminal_settings(record_);
  }

 private:
  int fd_;
  termios saved_;
  int record_;
};

// A key from the terminal as DOS function 07h gives it: at once, without
// echo, with Ctrl-C as the byte 3 and Enter as carriage return.
uint8_t read_terminal_key() {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return read_one_byte();
  const terminal_settings_guard restore(STDIN_FILENO, saved);
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return read_one_byte();
  return read_one_byte();
}

ssize_t write_console(void*, const char* buffer, size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) append_cp437_as_utf8(static_cast<uint8_t>(buffer[i]), text);
  size_t total = 0;
  while (total < text.size()) {
    const ssize_t put = write(STDOUT_FILENO, text.data() + total, text.size() - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    total += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(size);
}


}  // namespace

void install_console_output() {
  static std::FILE* console = nullptr;
  if (console != nullptr || !host_output_is_terminal()) return;
  cookie_io_functions_t functions{};
  functions.write = write_console;
  console = fopencookie(nullptr, "w", functions);
  if (console == nullptr) return;
  std::fflush(stdout);
  setvbuf(console, nullptr, _IOLBF, BUFSIZ);
  stdout = console;
}

uint8_t host_read_key() {
  if (isatty(STDIN_FILENO)) return read_terminal_key();
  return read_one_byte();
}

bool host_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void host_set_cursor_visible(bool visible) {
  if (!host_output_is_terminal()) return;
  std::fputs(visible ? "\033[?25h" : "\033[?25l", stdout);
  std::fflush(stdout);
  record_cursor_hidden(!visible);
}
