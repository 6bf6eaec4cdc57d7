#include "dos/unix/device_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "dos/dos.h"

namespace {

using stall_clock = std::chrono::steady_clock;

// Measures how long a device has taken nothing: every byte it takes starts
// the count again.
class stall_timer {
 public:
  explicit stall_timer(std::chrono::milliseconds limit) : limit_(limit), since_(stall_clock::now()) {}

  void progressed() { since_ = stall_clock::now(); }
  bool expired() const { return stall_clock::now() - since_ >= limit_; }
  // What is left of the limit, rounded up so that a wait never spins.
  std::chrono::milliseconds left() const {
    const auto waited = stall_clock::now() - since_;
    if (waited >= limit_) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(limit_ - waited);
  }

 private:
  std::chrono::milliseconds limit_;
  stall_clock::time_point since_;
};

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

constexpr auto shortest_pause = std::chrono::microseconds(50);
constexpr auto longest_pause = std::chrono::microseconds(10000);

// Waits until the device can take bytes. A driver without poll support
// always says it can, and a write then finds it busy again: after such a
// write the wait also pauses, longer each time, so that it never spins.
class writable_wait {
 public:
  void wait(int fd, const stall_timer& timer) {
    if (said_ready_) {
      std::this_thread::sleep_for(std::min<std::chrono::microseconds>(pause_, timer.left()));
      pause_ = std::min(pause_ * 2, longest_pause);
    }
    pollfd ready{fd, POLLOUT, 0};
    said_ready_ = poll(&ready, 1, static_cast<int>(std::min<int64_t>(timer.left().count(), INT32_MAX))) > 0;
  }
  void progressed() {
    said_ready_ = false;
    pause_ = shortest_pause;
  }

 private:
  bool said_ready_ = false;
  std::chrono::microseconds pause_ = shortest_pause;
};

// Hands the buffer to the host, *total counting what it took.
uint16_t put_all(int fd, std::span<const uint8_t> buffer, stall_timer& timer, size_t* total) {
  writable_wait writable;
  while (*total < buffer.size()) {
    const ssize_t put = ::write(fd, buffer.data() + *total, buffer.size() - *total);
    if (put > 0) {
      *total += static_cast<size_t>(put);
      timer.progressed();
      writable.progressed();
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && would_block(errno)) {
      if (timer.expired()) return dos_write_fault;
      writable.wait(fd, timer);
      continue;
    }
    if (*total > 0 || put == 0 || is_short_write(errno)) return dos_ok;
    return errno == EBADF ? dos_access_denied : dos_write_fault;
  }
  return dos_ok;
}

// The bytes still in a pipe, if the host says.
std::optional<size_t> unread_bytes(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0 || count < 0) return std::nullopt;
  return static_cast<size_t>(count);
}

bool reader_gone(int fd) {
  pollfd state{fd, POLLOUT, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
}

// A pipe has no event for "empty", so the wait looks again at growing
// intervals: short at first, for a reader that keeps up.
uint16_t wait_for_reader(int fd, stall_timer& timer, size_t* total) {
  std::optional<size_t> unread = unread_bytes(fd);
  size_t last_unread = unread.value_or(0);
  auto pause = shortest_pause;
  while (unread && *unread > 0) {
    if (reader_gone(fd)) {
      *total -= std::min(*total, *unread);
      return dos_ok;
    }
    if (*unread < last_unread) {
      timer.progressed();
      pause = shortest_pause;
    }
    last_unread = *unread;
    if (timer.expired()) return dos_write_fault;
    std::this_thread::sleep_for(std::min<std::chrono::microseconds>(pause, timer.left()));
    pause = std::min(pause * 2, longest_pause);
    unread = unread_bytes(fd);
  }
  return dos_ok;
}

bool is_pipe(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

bool is_short_write(int error) { return error == ENOSPC || error == EFBIG || error == EPIPE || error == EDQUOT; }

uint16_t write_device(int fd, std::span<const uint8_t> buffer, std::chrono::milliseconds stall_limit,
                      uint16_t* done) {
  *done = 0;
  stall_timer timer(stall_limit);
  size_t total = 0;
  uint16_t error = put_all(fd, buffer, timer, &total);
  if (error == dos_ok && total > 0 && is_pipe(fd)) error = wait_for_reader(fd, timer, &total);
  if (error != dos_ok) return error;
  *done = static_cast<uint16_t>(total);
  return dos_ok;
}

void wait_until_readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}
