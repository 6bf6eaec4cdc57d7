/*
 * Hands descriptors over through release(), so that a moved-from object closes nothing.
 */
#include "dos/unix/unique_fd.h"

#include <unistd.h>

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  // Without this test, self-assignment would keep a closed descriptor.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

unique_fd::~unique_fd() {
  if (fd_ >= 0) close(fd_);
}

int unique_fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}
