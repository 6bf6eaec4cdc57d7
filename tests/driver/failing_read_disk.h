// A test seam in the layer: a disk that hands everything to the disk it
// wraps, except that a read of one file that touches one of some 512-byte
// sectors fails with the data error (17h) of a sector that could not be
// read. The bytes before that sector are read, as a floppy gives them; a
// read that starts inside it reads nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dos/disk/disk.h"

namespace driver_test {

class failing_read_file : public dos_file {
 public:
  failing_read_file(std::unique_ptr<dos_file> inner, std::vector<uint32_t> bad_sectors)
      : inner_(std::move(inner)), bad_sectors_(std::move(bad_sectors)) {}

  uint16_t read(std::span<uint8_t> buffer, uint16_t* done) override {
    const uint64_t end = uint64_t{position_} + buffer.size();
    for (const uint32_t bad : bad_sectors_) {
      if (end <= bad || position_ >= bad + 512) continue;
      *done = 0;
      if (position_ < bad) counted(inner_->read(buffer.first(bad - position_), done), done);
      return dos_data_error;
    }
    return counted(inner_->read(buffer, done), done);
  }
  uint16_t write(std::span<const uint8_t> buffer, uint16_t* done) override { return inner_->write(buffer, done); }
  uint16_t seek(int32_t offset, dos_origin origin, uint32_t* position) override {
    const uint16_t error = inner_->seek(offset, origin, position);
    if (error == dos_ok) position_ = *position;
    return error;
  }
  uint16_t length(uint32_t* length) override { return inner_->length(length); }
  uint16_t get_datetime(uint16_t* date, uint16_t* time) override { return inner_->get_datetime(date, time); }
  uint16_t set_datetime(uint16_t date, uint16_t time) override { return inner_->set_datetime(date, time); }
  uint16_t device_info() override { return inner_->device_info(); }
  uint16_t set_device_info(uint16_t info) override { return inner_->set_device_info(info); }

 private:
  uint16_t counted(uint16_t error, const uint16_t* done) {
    position_ += *done;
    return error;
  }

  std::unique_ptr<dos_file> inner_;
  std::vector<uint32_t> bad_sectors_;  // in ascending order
  uint32_t position_ = 0;
};

class failing_read_disk : public dos_disk {
 public:
  // bad_sectors: the offsets in the file named of the sectors that fail,
  // multiples of 512 in ascending order.
  failing_read_disk(std::shared_ptr<dos_disk> inner, std::string name, std::vector<uint32_t> bad_sectors)
      : inner_(std::move(inner)), name_(std::move(name)), bad_sectors_(std::move(bad_sectors)) {}

  uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) override {
    const uint16_t error = inner_->open(path, access, file);
    if (error == dos_ok && path.size() == 1 && path[0] == name_)
      *file = std::make_unique<failing_read_file>(std::move(*file), bad_sectors_);
    return error;
  }
  uint16_t create(const dos_names& path, uint16_t attributes, created_files& created,
                  std::unique_ptr<dos_file>* file) override {
    return inner_->create(path, attributes, created, file);
  }
  uint16_t stat(const dos_names& path, dos_file_status* status) override { return inner_->stat(path, status); }
  uint16_t make_directory(const dos_names& path) override { return inner_->make_directory(path); }
  uint16_t remove(const dos_names& path, created_files& created) override { return inner_->remove(path, created); }
  uint16_t free_space(uint64_t* free_bytes) override { return inner_->free_space(free_bytes); }

 private:
  std::shared_ptr<dos_disk> inner_;
  std::string name_;
  std::vector<uint32_t> bad_sectors_;
};

}  // namespace driver_test
