// Small host pieces that the media of the seam share: an owned file
// descriptor, what says that a file is still the one that was opened, and
// reads that go on until they are whole.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "dos/disk/rescue_map.h"

// Owns a host file descriptor and closes it once.
class owned_fd {
 public:
  explicit owned_fd(int fd = -1) : fd_(fd) {}
  owned_fd(owned_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  owned_fd& operator=(owned_fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  ~owned_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The same inode on the same device, with the same size and time.
inline bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the file at path is still the one whose state was taken.
inline bool file_unchanged(const std::string& path, const struct stat& taken) {
  struct stat now;
  return ::stat(path.c_str(), &now) == 0 && same_file_state(now, taken);
}

// Fills out from offset; false on a host error (errno set) or when the
// file ends first (errno 0).
bool read_fully(int fd, uint64_t offset, std::span<uint8_t> out);
// Reads what it can of out from offset: fewer bytes only at the file's end
// or on a host error.
size_t read_up_to(int fd, uint64_t offset, std::span<uint8_t> out);

// Opens the image file at path for reading, as a medium: 0;
// dos_drive_not_ready when the file is gone (an empty drive);
// dos_general_failure when it cannot be opened or is no longer a regular
// file. On failure *why says so, for a person.
uint16_t open_image_file(const std::string& path, owned_fd* fd, struct stat* state, std::string* why);

// Reads a GNU ddrescue map file (rescue_map.h) and its state. Returns
// false with the reason for a person on failure.
bool read_rescue_map_file(const std::string& path, rescue_map* map, struct stat* state, std::string* why);
