// An image file on the host, open for reading, as a medium reads one: by
// offset, and with what tells that it is still the file that was opened.
// The host seam opens it (unix/image_file.cpp); the media of the image
// readers (images/floppy_medium.h) read through it and know no host.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The file as it was when it was opened: the same file with the same size
// and time has the same state. The seam fills it; a medium keeps one and
// compares.
struct host_file_state {
  std::array<uint64_t, 5> words{};
  bool operator==(const host_file_state&) const = default;
};

class host_image_file {
 public:
  virtual ~host_image_file() = default;

  // Reads what it can of out from offset: fewer bytes only at the file's
  // end or on a host error.
  virtual size_t read_at(uint64_t offset, std::span<uint8_t> out) = 0;
  // The state it was opened in.
  virtual const host_file_state& state() const = 0;
  // Whether the open file is still in that state: one rewritten in place
  // is not.
  virtual bool unchanged() = 0;
  // Whether the path still names the file in that state: one replaced at
  // the path, or gone from it, is not.
  virtual bool unchanged_at_path() = 0;
};

// Opens the image file at path for reading: 0; dos_drive_not_ready when
// the file is gone (an empty drive); dos_general_failure when it cannot be
// opened or is no longer a regular file. On failure *why says so, for a
// person.
uint16_t open_host_image_file(const std::string& path, std::unique_ptr<host_image_file>* file, std::string* why);
