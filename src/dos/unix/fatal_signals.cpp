#include "dos/unix/fatal_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace {

// A signal handler reaches nothing but static storage, so what it puts
// back lives here: written outside the handler, each record made whole
// before it is marked in use, and only read inside it.
struct terminal_record {
  volatile std::sig_atomic_t in_use;
  int fd;
  uint64_t order;
  termios settings;
};

constexpr int most_records = 16;
terminal_record records[most_records];
uint64_t records_made = 0;
volatile std::sig_atomic_t cursor_hidden = 0;

constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// A file being made under its temporary name, with the process that makes
// it: a child forked meanwhile inherits the records and must leave them.
struct unfinished_record {
  volatile std::sig_atomic_t in_use;
  pid_t owner;
  char path[4096];
};

constexpr int most_unfinished = 16;
unfinished_record unfinished[most_unfinished];

// Takes a free record of the table and fills it, marking it in use only
// once it is whole, so that a signal meanwhile never reads half of one;
// -1 when every record is taken.
template <typename record_type, int count, typename filler>
int take_record(record_type (&table)[count], const filler& fill) {
  for (int i = 0; i < count; ++i) {
    record_type& record = table[i];
    if (record.in_use != 0) continue;
    fill(record);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    record.in_use = 1;
    return i;
  }
  return -1;
}

template <typename record_type, int count>
void give_back(record_type (&table)[count], int token) {
  if (token >= 0 && token < count) table[token].in_use = 0;
}

int latest_record() {
  int latest = -1;
  for (int i = 0; i < most_records; ++i) {
    if (records[i].in_use != 0 && (latest < 0 || records[i].order > records[latest].order)) latest = i;
  }
  return latest;
}

// Only async-signal-safe calls from here to the end of the process.
void remove_unfinished_files() {
  const pid_t self = getpid();
  for (unfinished_record& record : unfinished) {
    if (record.in_use != 0 && record.owner == self) unlink(record.path);
  }
}

void put_back_terminals() {
  // A process in the background may still set its terminal back.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, nullptr);
  for (int latest = latest_record(); latest >= 0; latest = latest_record()) {
    tcsetattr(records[latest].fd, TCSANOW, &records[latest].settings);
    records[latest].in_use = 0;
  }
  if (cursor_hidden != 0) {
    constexpr char show[] = "\033[?25h";
    const ssize_t ignored = write(STDOUT_FILENO, show, sizeof show - 1);
    static_cast<void>(ignored);
  }
}

extern "C" void put_back_and_die(int signal_number) {
  remove_unfinished_files();
  put_back_terminals();
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only_this;
  sigemptyset(&only_this);
  sigaddset(&only_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &only_this, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace

void install_fatal_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = put_back_and_die;
  // One fatal signal at a time: a second waits until the first has ended
  // the process.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : fatal_signals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : fatal_signals) {
    struct sigaction before = {};
    if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int record_terminal_settings(int fd, const termios& settings) {
  return take_record(records, [&](terminal_record& record) {
    record.fd = fd;
    record.order = ++records_made;
    record.settings = settings;
  });
}

void forget_terminal_settings(int token) { give_back(records, token); }

void record_cursor_hidden(bool hidden) { cursor_hidden = hidden ? 1 : 0; }

int record_unfinished_file(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= sizeof unfinished[0].path) return -1;
  return take_record(unfinished, [&](unfinished_record& record) {
    record.owner = getpid();
    std::memcpy(record.path, path, length + 1);
  });
}

void forget_unfinished_file(int token) { give_back(unfinished, token); }
