// The file read in order through a buffer (floppy_stream.h).
#include "dos/images/floppy_stream.h"

#include <utility>

namespace {

// The stream reads the file 64 KiB at a time, and keeps what it read last
// behind its place: a run of sectors that a reader gathered while its scan
// went on past them (a window and a track record, at most) is still in the
// buffer when it is read.
constexpr size_t stream_read_bytes = 65536;
constexpr size_t stream_behind_bytes = floppy_window_bytes + 16384;
constexpr size_t stream_buffer_bytes = 4 * stream_read_bytes;

}  // namespace

floppy_stream::floppy_stream(floppy_read_at read_at, uint64_t offset, bool keeps_behind)
    : read_at_(std::move(read_at)),
      storage_(new uint8_t[keeps_behind ? stream_buffer_bytes : stream_read_bytes]),
      buffer_(storage_.get(), keeps_behind ? stream_buffer_bytes : stream_read_bytes),
      behind_(keeps_behind ? stream_behind_bytes : 0),
      buffer_offset_(offset),
      offset_(offset) {}

bool floppy_stream::next_after_refill(uint8_t* byte) {
  if (!refill()) return false;
  *byte = buffer_[at_++];
  ++offset_;
  return true;
}

bool floppy_stream::pass(size_t count, uint8_t* into) {
  while (count > 0) {
    if (at_ == held_ && !refill()) return false;
    const size_t step = std::min(count, held_ - at_);
    if (into != nullptr) into = std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), step, into);
    at_ += step;
    offset_ += step;
    count -= step;
  }
  return true;
}

void floppy_stream::seek(uint64_t offset) {
  if (offset >= buffer_offset_ && offset - buffer_offset_ <= held_) {
    at_ = static_cast<size_t>(offset - buffer_offset_);
  } else {
    buffer_offset_ = offset;
    at_ = held_ = 0;
  }
  offset_ = offset;
}

// At the end of what the buffer holds: the next piece of the file after
// it, the last of what it held moved to the front when there is no room.
bool floppy_stream::refill() {
  if (buffer_.size() - held_ < stream_read_bytes) {
    const size_t keep = std::min(held_, behind_);
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(held_ - keep),
              buffer_.begin() + static_cast<std::ptrdiff_t>(held_), buffer_.begin());
    buffer_offset_ += held_ - keep;
    held_ = at_ = keep;
  }
  const size_t got = read_at_(offset_, buffer_.subspan(held_, stream_read_bytes));
  held_ += got;
  return got > 0;
}

std::span<const uint8_t> floppy_stream::held(uint64_t offset, size_t size) const {
  if (offset < buffer_offset_ || offset - buffer_offset_ > held_ || held_ - (offset - buffer_offset_) < size) return {};
  return buffer_.subspan(static_cast<size_t>(offset - buffer_offset_), size);
}

bool floppy_stream::copy_held(uint64_t offset, std::span<uint8_t> out) const {
  const std::span<const uint8_t> bytes = held(offset, out.size());
  if (bytes.size() != out.size()) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

size_t floppy_windows::read(const floppy_read_at& read_at, uint64_t offset, size_t size) {
  std::swap(last_, before_);
  if (last_.capacity < size) {
    last_.storage.reset(new uint8_t[size]);
    last_.capacity = size;
  }
  last_.offset = offset;
  last_.size = read_at(offset, std::span(last_.storage.get(), size));
  return last_.size;
}
