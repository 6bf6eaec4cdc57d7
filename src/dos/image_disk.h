// A disk that is a floppy disk image: a read-only FAT12 or FAT16 volume,
// read into memory at start by fat_image.h. Like a write-protected floppy,
// it refuses every write, creation, removal and new directory with
// dos_write_protected.
#pragma once

#include <memory>

#include "dos/disk.h"
#include "dos/fat_image.h"

class image_disk : public dos_disk {
 public:
  explicit image_disk(std::shared_ptr<const fat_image> image);

  uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) override;
  uint16_t create(const dos_names& path, uint16_t attributes, std::unique_ptr<dos_file>* file) override;
  uint16_t stat(const dos_names& path, dos_file_status* status) override;
  uint16_t make_directory(const dos_names& path) override;
  uint16_t remove(const dos_names& path) override;
  uint16_t free_space(uint64_t* free_bytes) override;

 private:
  // Shared with the files open on it, so that a file stays readable after
  // a disk change has taken its disk out of the drive.
  std::shared_ptr<const fat_image> image_;
  uint64_t free_bytes_;
};
