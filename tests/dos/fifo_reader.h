// The reading end of a FIFO that stands for a device. A write to a device
// on a pipe returns once the reader has taken its bytes, so a test that
// writes reads on another thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dos/dos.h"

class fifo_reader {
 public:
  // Makes the FIFO at path and opens its reading end.
  explicit fifo_reader(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;
  ~fifo_reader() { close_end(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close_end() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Reads until count bytes have come, the writers have all gone, or a
  // minute has passed with nothing.
  std::string take(size_t count) const {
    std::string got;
    while (got.size() < count) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 60000) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Reads what the pipe holds now, without waiting.
  void drain() const {
    char buffer[4096];
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  // True when the reader meets the end of the stream now: no writer is
  // left and nothing is unread.
  bool at_end() const {
    pollfd state{fd_, POLLIN, 0};
    if (poll(&state, 1, 0) != 1) return false;
    char byte = 0;
    return (state.revents & POLLHUP) != 0 && read(fd_, &byte, 1) == 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A DOS write on a thread of its own. One that has not returned after a
// minute hangs: the test fails, and the pipe is read empty until the write
// ends, so that the test can go on.
inline uint16_t write_unless_it_hangs(dos_handle handle, const std::string& bytes, uint16_t* done,
                                      const fifo_reader& reader) {
  auto write = std::async(std::launch::async, [&] {
    return dos_write(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), done);
  });
  if (write.wait_for(std::chrono::minutes(1)) == std::future_status::timeout) {
    ADD_FAILURE() << "a write of " << bytes.size() << " bytes hangs";
    while (write.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) reader.drain();
  }
  return write.get();
}
