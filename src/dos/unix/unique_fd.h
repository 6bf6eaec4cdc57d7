// A host file descriptor with one owner, closed once.
#pragma once

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  ~unique_fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The caller must close the returned descriptor; this object is left empty.
  int release();

 private:
  // Any negative value means empty, so a failed call's -1 can be wrapped directly.
  int fd_ = -1;
};
