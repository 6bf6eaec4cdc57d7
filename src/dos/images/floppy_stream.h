// The file read in order through a buffer, for a reader's scan of its
// records; read_at still reaches any part of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "dos/images/floppy_reader.h"

class floppy_stream {
 public:
  // The stream starts at offset. Its buffer keeps, behind its place, the
  // last floppy_window_bytes and more that it read, for readers that
  // gather a run of sectors after the scan has passed them; a reader that
  // never looks back asks for none (keeps_behind false), and its buffer is
  // then one read, which stays in the processor's cache as it is parsed.
  explicit floppy_stream(floppy_read_at read_at, uint64_t offset = 0, bool keeps_behind = true);
  size_t read_at(uint64_t offset, std::span<uint8_t> out) const { return read_at_(offset, out); }
  uint64_t offset() const { return offset_; }
  // From the buffer inline, as a scan reads most of its bytes.
  bool next(uint8_t* byte) {
    if (at_ == held_) return next_after_refill(byte);
    *byte = buffer_[at_++];
    ++offset_;
    return true;
  }
  bool take(std::span<uint8_t> out) {
    if (held_ - at_ < out.size()) return pass(out.size(), out.data());
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
    at_ += out.size();
    offset_ += out.size();
    return true;
  }
  // Within the buffer inline too: a scan passes over most sectors' bytes.
  bool skip(size_t count) {
    if (held_ - at_ < count) return pass(count, nullptr);
    at_ += count;
    offset_ += count;
    return true;
  }
  // Moves the stream to offset, from the buffer when it holds it.
  void seek(uint64_t offset);
  // What the buffer holds from the stream's place on, read first when it
  // holds nothing: empty at the end of the file. For a reader that parses
  // in place; advance passes over what it used of it.
  std::span<const uint8_t> ahead() {
    if (at_ == held_ && !refill()) return {};
    return buffer_.subspan(at_, held_ - at_);
  }
  void advance(size_t count) {
    at_ += count;
    offset_ += count;
  }
  // Copies what the buffer holds of the file at offset, when it holds all
  // of it.
  bool copy_held(uint64_t offset, std::span<uint8_t> out) const;
  // The buffer's bytes of the file at offset, when it holds all of them;
  // empty otherwise. Valid until the stream moves on.
  std::span<const uint8_t> held(uint64_t offset, size_t size) const;
  // From the buffer when it holds them, else read: whether all of out came.
  bool fetch(uint64_t offset, std::span<uint8_t> out) const {
    return copy_held(offset, out) || read_at(offset, out) == out.size();
  }

 private:
  bool next_after_refill(uint8_t* byte);
  bool pass(size_t count, uint8_t* into);
  bool refill();

  floppy_read_at read_at_;
  // Not filled with zeros first: a reader is opened at every insertion,
  // and most read little of their buffer then.
  std::unique_ptr<uint8_t[]> storage_;
  std::span<uint8_t> buffer_;
  size_t behind_ = 0;           // the most that a refill keeps of what was read
  uint64_t buffer_offset_ = 0;  // of buffer_[0] in the file
  size_t at_ = 0;
  size_t held_ = 0;
  uint64_t offset_ = 0;
};

// The file's bytes as a reader last took them in one read each: the last
// window and the one before it, so that a run of sectors that ends one
// track and goes on into the next is copied from both, not read again. A
// window is not filled with zeros before the read that overwrites it.
class floppy_windows {
 public:
  // The held bytes of the file at offset, when one window holds all of
  // them; empty otherwise.
  std::span<const uint8_t> held(uint64_t offset, size_t size) const {
    if (const std::span<const uint8_t> bytes = last_.at(offset, size); bytes.size() == size) return bytes;
    return before_.at(offset, size);
  }
  bool holds(uint64_t offset, size_t size) const { return held(offset, size).size() == size; }
  // Reads the file from offset, size bytes as far as it has them, in place
  // of the older window: how many came.
  size_t read(const floppy_read_at& read_at, uint64_t offset, size_t size);

 private:
  struct window {
    std::unique_ptr<uint8_t[]> storage;
    size_t capacity = 0;
    size_t size = 0;
    uint64_t offset = 0;
    std::span<const uint8_t> at(uint64_t from, size_t bytes) const {
      if (from < offset || from - offset > size || size - (from - offset) < bytes) return {};
      return {storage.get() + (from - offset), bytes};
    }
  };
  window last_, before_;
};
