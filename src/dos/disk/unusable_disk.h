// The stand-in for a disk of a sequence that could not be opened (a
// refused image, a root directory or FAT that cannot be read, a file in
// no format read): under --keep-going it keeps its place in the drive's
// sequence, so that the disk costs only its own files. It holds no names,
// so no search for a disk of the set picks it, and every call fails as
// on a disk that cannot be read. It keeps the refusal, for the words that
// the run says when it looks for a disk that no usable disk holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/disk/disk.h"

class unusable_disk final : public dos_disk {
 public:
  unusable_disk(std::string host_path, std::string refusal)
      : host_path_(std::move(host_path)), refusal_(std::move(refusal)) {}

  uint16_t open(const dos_names&, dos_access, std::unique_ptr<dos_file>* file) override {
    file->reset();
    return dos_general_failure;
  }
  uint16_t create(const dos_names&, uint16_t, created_files&, std::unique_ptr<dos_file>* file) override {
    file->reset();
    return dos_general_failure;
  }
  uint16_t stat(const dos_names&, dos_file_status*) override { return dos_general_failure; }
  uint16_t make_directory(const dos_names&) override { return dos_general_failure; }
  uint16_t remove(const dos_names&, created_files&) override { return dos_general_failure; }
  uint16_t free_space(uint64_t* free_bytes) override {
    *free_bytes = 0;
    return dos_general_failure;
  }
  // The path as given: the guard keeps writes out of it as out of any
  // source disk, whatever is wrong with what it holds.
  std::string host_path() const override { return host_path_; }
  std::string_view refusal() const override { return refusal_; }

 private:
  std::string host_path_;
  std::string refusal_;
};
