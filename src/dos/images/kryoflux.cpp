// KryoFlux stream files (kryoflux.h).
#include "dos/images/kryoflux.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "dos/bytes.h"

namespace {

constexpr double default_sample_hz = 24027428.5714285;
constexpr size_t window_bytes = 65536;
// A stream of a track read five times is well under a megabyte; one that
// goes on past this holds no floppy's track.
constexpr uint64_t most_stream_bytes = uint64_t{16} << 20;
constexpr size_t most_indexes = 64;

enum : uint8_t { nop1 = 0x08, nop3 = 0x0A, ovl16 = 0x0B, flux3 = 0x0C, oob = 0x0D, first_flux1 = 0x0E };
enum : uint8_t { oob_index = 0x02, oob_info = 0x04, oob_eof = 0x0D };

// The stream a byte at a time, through a window of the file.
class stream_bytes {
 public:
  explicit stream_bytes(const floppy_read_at& read_at) : read_at_(read_at), window_(window_bytes) {}
  bool next(uint8_t* byte) {
    if (at_ == held_) {
      if (offset_ >= most_stream_bytes) return false;
      held_ = read_at_(offset_, window_);
      offset_ += held_;
      at_ = 0;
      if (held_ == 0) return false;
    }
    *byte = window_[at_++];
    return true;
  }

 private:
  const floppy_read_at& read_at_;
  std::vector<uint8_t> window_;
  uint64_t offset_ = 0;
  size_t held_ = 0, at_ = 0;
};

// The sample clock that the device's text names ("sck=..."), if it does.
double sample_hz_of(std::string_view text, double otherwise) {
  const size_t at = text.find("sck=");
  if (at == std::string_view::npos) return otherwise;
  const std::string value(text.substr(at + 4, text.find(',', at) - at - 4));
  char* end = nullptr;
  const double hz = std::strtod(value.c_str(), &end);
  // A floppy's flux needs a clock of megahertz; nothing else is a clock.
  return end != value.c_str() && hz > 1e6 && hz < 1e9 ? hz : otherwise;
}


// One track's stream read through, a block at a time: its counts in
// nanoseconds, and where the indexes fall among them. An index block comes
// near the flux it marks: at its position when that has been reached,
// else when the first count at or past it comes.
class stream_walk {
 public:
  stream_walk(const floppy_read_at& read_at, std::vector<uint32_t>& flux) : stream_(read_at), flux_(flux) {}
  // The next block: false at the stream's end, or where it is cut short.
  bool step();

  std::vector<size_t> at_index;  // the counts that begin at an index

 private:
  void take(uint64_t count, uint32_t began);
  bool out_of_band();

  stream_bytes stream_;
  std::vector<uint32_t>& flux_;
  std::vector<uint32_t> pending_;  // positions of indexes not yet reached
  uint32_t position_ = 0;          // of the stream, outside the out-of-band blocks
  uint64_t overflow_ = 0;
  double ns_per_sample_ = 1e9 / default_sample_hz;
};

bool stream_walk::step() {
  uint8_t byte = 0, second = 0, third = 0;
  if (!stream_.next(&byte)) return false;
  const uint32_t began = position_;
  if (byte >= first_flux1) {
    ++position_;
    take(byte, began);
  } else if (byte < nop1) {
    if (!stream_.next(&second)) return false;
    position_ += 2;
    take(uint32_t{byte} << 8 | second, began);
  } else if (byte <= nop3) {
    const uint32_t skip = byte - nop1;
    position_ += skip + 1;
    for (uint32_t n = 0; n < skip; ++n)
      if (!stream_.next(&second)) return false;
  } else if (byte == ovl16) {
    ++position_;
    overflow_ += 65536;
  } else if (byte == flux3) {
    if (!stream_.next(&second) || !stream_.next(&third)) return false;
    position_ += 3;
    take(uint32_t{second} << 8 | third, began);
  } else {
    return out_of_band();
  }
  return true;
}

void stream_walk::take(uint64_t count, uint32_t began) {
  while (!pending_.empty() && pending_.front() <= began) {
    at_index.push_back(flux_.size());
    pending_.erase(pending_.begin());
  }
  flux_.push_back(
      static_cast<uint32_t>(std::min<double>(static_cast<double>(count + overflow_) * ns_per_sample_, UINT32_MAX)));
  overflow_ = 0;
}

// An out-of-band block: an index, the device's text (its clocks), or the
// stream's end.
bool stream_walk::out_of_band() {
  uint8_t type = 0, low = 0, high = 0, byte = 0;
  if (!stream_.next(&type) || type == oob_eof || !stream_.next(&low) || !stream_.next(&high)) return false;
  const uint16_t length = static_cast<uint16_t>(low | high << 8);
  std::string text;
  std::array<uint8_t, 4> index_position{};
  for (uint32_t n = 0; n < length; ++n) {
    if (!stream_.next(&byte)) return false;
    if (type == oob_info && text.size() < 4096) text.push_back(static_cast<char>(byte));
    if (type == oob_index && n < index_position.size()) index_position[n] = byte;
  }
  if (type == oob_index && length >= 4 && at_index.size() + pending_.size() < most_indexes) {
    const uint32_t index = le32(index_position, 0);
    if (index <= position_)
      at_index.push_back(flux_.size());
    else
      pending_.push_back(index);
  }
  // The clock is named before the flux; a later change holds from there.
  if (type == oob_info) ns_per_sample_ = 1e9 / sample_hz_of(text, 1e9 / ns_per_sample_);
  return true;
}

}  // namespace

bool named_as_kryoflux_track(std::string_view name, uint32_t* cylinder, uint32_t* head) {
  // trackNN.S.raw: "track", two or three digits, ".", a digit, ".raw".
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  if (!folded.starts_with("track") || !folded.ends_with(".raw")) return false;
  const std::string_view middle = std::string_view(folded).substr(5, folded.size() - 9);
  const size_t dot = middle.find('.');
  if (dot < 2 || dot > 3 || dot + 2 != middle.size()) return false;
  uint32_t number = 0, side = 0;
  if (std::from_chars(middle.data(), middle.data() + dot, number).ptr != middle.data() + dot) return false;
  if (std::from_chars(middle.data() + dot + 1, middle.data() + dot + 2, side).ptr != middle.data() + dot + 2 || side > 1)
    return false;
  *cylinder = number;
  *head = side;
  return true;
}

uint32_t kryoflux_reader::file_cylinders() const {
  uint32_t most = 0;
  for (const kryoflux_track_file& file : files_) most = std::max(most, file.cylinder + 1);
  return most;
}

uint32_t kryoflux_reader::file_heads() const {
  const bool side1 = std::any_of(files_.begin(), files_.end(), [](const kryoflux_track_file& f) { return f.head == 1; });
  return side1 ? 2 : 1;
}

bool kryoflux_reader::hold_track(uint32_t cylinder, uint32_t head) {
  if (held_ && held_cylinder_ == cylinder && held_head_ == head) return !starts_.empty();
  held_ = true;
  held_cylinder_ = cylinder;
  held_head_ = head;
  flux_.clear();
  starts_.clear();
  const auto file = std::find_if(files_.begin(), files_.end(), [&](const kryoflux_track_file& f) {
    return f.cylinder == cylinder && f.head == head;
  });
  if (file == files_.end()) return false;

  stream_walk walk(file->read_at, flux_);
  const size_t most_counts = flux_most_intervals * 2;
  while (flux_.size() < most_counts && walk.step()) {
  }
  std::vector<size_t>& at_index = walk.at_index;
  if (flux_.empty()) return false;
  // Indexes at one place mark one revolution's start.
  at_index.erase(std::unique(at_index.begin(), at_index.end()), at_index.end());
  if (at_index.size() < 2) {
    starts_ = {0, flux_.size()};
  } else {
    starts_ = at_index;
  }
  return true;
}

uint32_t kryoflux_reader::revolutions(uint32_t cylinder, uint32_t head) {
  return hold_track(cylinder, head) ? static_cast<uint32_t>(starts_.size() - 1) : 0;
}

bool kryoflux_reader::load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) {
  into.holds_cells = false;
  into.intervals_ns.clear();
  if (!hold_track(cylinder, head) || n + 1 >= starts_.size()) return false;
  const auto first = flux_.begin() + static_cast<std::ptrdiff_t>(starts_[n]);
  const auto end = flux_.begin() + static_cast<std::ptrdiff_t>(std::min(starts_[n + 1], starts_[n] + flux_most_intervals));
  into.intervals_ns.assign(first, end);
  return true;
}
