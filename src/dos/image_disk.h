// A disk that is a floppy disk image: a read-only FAT12 or FAT16 volume,
// read by fat_image.h. The image is read when the program uses the disk and
// held only while something uses it, so that a set of a hundred images
// costs the memory of one or two; like a floppy in a drive, an image file
// that changes between two uses is a changed disk. Like a write-protected floppy,
// it refuses every write, creation, removal and new directory with
// dos_write_protected.
#pragma once

#include <memory>
#include <string>

#include "dos/disk.h"
#include "dos/fat_image.h"

class image_disk : public dos_disk {
 public:
  image_disk(std::string host_path, uint64_t free_bytes);

  uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) override;
  uint16_t create(const dos_names& path, uint16_t attributes, std::unique_ptr<dos_file>* file) override;
  uint16_t stat(const dos_names& path, dos_file_status* status) override;
  uint16_t make_directory(const dos_names& path) override;
  uint16_t remove(const dos_names& path) override;
  uint16_t free_space(uint64_t* free_bytes) override;
  std::string host_path() const override { return host_path_; }

 private:
  // The image as the disk now holds it: the one that open files still
  // share, or a fresh read. A file stays readable after a disk change has
  // taken its disk out of the drive.
  uint16_t load(std::shared_ptr<const fat_image>* image);

  std::string host_path_;
  uint64_t free_bytes_;
  std::weak_ptr<const fat_image> in_use_;
};
