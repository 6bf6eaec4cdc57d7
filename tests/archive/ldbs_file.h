// dsktrans's LDBS images as the tests edit them (ldbs_reader_test.cpp,
// squeezed_image_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace archive_test {

// dsktrans's LDBS image, edited in place: the directory, the track headers
// and their sector entries found as the format lays them out (version 2,
// as dsktrans writes it).
class ldbs_file {
 public:
  explicit ldbs_file(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t>& bytes() { return bytes_; }

  uint32_t u32(size_t at) const {
    return uint32_t{bytes_[at]} | uint32_t{bytes_[at + 1]} << 8 | uint32_t{bytes_[at + 2]} << 16 |
           uint32_t{bytes_[at + 3]} << 24;
  }
  void put32(size_t at, uint32_t value) {
    for (size_t n = 0; n < 4; ++n) bytes_[at + n] = static_cast<uint8_t>(value >> (8 * n));
  }
  uint32_t directory() const { return u32(16); }
  // The directory entry of a track: its offset in the file, or 0.
  size_t track_entry(uint32_t cylinder, uint32_t head) const {
    const size_t at = directory() + 20;
    const size_t count = bytes_[at] | bytes_[at + 1] << 8;
    for (size_t n = 0; n < count; ++n) {
      const size_t e = at + 2 + n * 8;
      if (bytes_[e] == 'T' && bytes_[e + 1] == cylinder && bytes_[e + 2] == 0 && bytes_[e + 3] == head) return e;
    }
    return 0;
  }
  uint32_t track_block(uint32_t cylinder, uint32_t head) const { return u32(track_entry(cylinder, head) + 4); }
  // The sector entry of (cylinder, head, number): ID, ST1, ST2, copies,
  // filler, u32 block.
  size_t sector_entry(uint32_t cylinder, uint32_t head, uint32_t number) const {
    const size_t header = track_block(cylinder, head) + 20;
    const size_t entries_at = bytes_[header] | bytes_[header + 1] << 8;
    const size_t entry_bytes = bytes_[header + 2] | bytes_[header + 3] << 8;
    const size_t count = bytes_[header + 4] | bytes_[header + 5] << 8;
    for (size_t n = 0; n < count; ++n) {
      const size_t e = header + entries_at + n * entry_bytes;
      if (bytes_[e + 2] == number) return e;
    }
    ADD_FAILURE() << "no sector " << number;
    return 0;
  }
  // Moves the directory to the front, after the file header, so that a
  // cut of the tail leaves it: every reference moves with its block.
  void directory_first() {
    const uint32_t directory = this->directory();
    const uint32_t length = u32(directory + 12);
    std::vector<uint8_t> block(bytes_.begin() + directory, bytes_.begin() + directory + 20 + length);
    bytes_.erase(bytes_.begin() + directory, bytes_.begin() + directory + 20 + length);
    bytes_.insert(bytes_.begin() + 20, block.begin(), block.end());
    const auto shift = static_cast<uint32_t>(block.size());
    const auto moved = [shift](uint32_t id) { return id == 0 ? 0 : id + shift; };
    put32(8, 20), put32(16, 20);
    const size_t count = bytes_[40] | bytes_[41] << 8;
    for (size_t n = 0; n < count; ++n) {
      const size_t e = 42 + n * 8;
      put32(e + 4, moved(u32(e + 4)));
      if (bytes_[e] != 'T') continue;
      const size_t header = u32(e + 4) + 20;
      const size_t entries_at = bytes_[header] | bytes_[header + 1] << 8;
      const size_t entry_bytes = bytes_[header + 2] | bytes_[header + 3] << 8;
      const size_t sectors = bytes_[header + 4] | bytes_[header + 5] << 8;
      for (size_t k = 0; k < sectors; ++k) put32(header + entries_at + k * entry_bytes + 8,
                                                moved(u32(header + entries_at + k * entry_bytes + 8)));
    }
  }
  // Appends a block; returns its id.
  uint32_t append_block(const std::string& type, const std::vector<uint8_t>& data) {
    const auto id = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), {'L', 'D', 'B', 1});
    bytes_.insert(bytes_.end(), type.begin(), type.end());
    bytes_.resize(bytes_.size() + 12);
    put32(id + 8, static_cast<uint32_t>(data.size()));
    put32(id + 12, static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return id;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace archive_test
