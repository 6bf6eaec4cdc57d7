// One damage of the kinds a copied floppy image suffers, for the
// differential mutation run (tests/archive/differential-restore): bits
// flipped, a run of bytes overwritten, the tail cut off, a range cut out,
// a range duplicated (inserted again, or copied over other bytes). The
// same seed gives the same damage on every machine (std::mt19937 is
// defined to the bit; no distribution of the library's is used).
//
//   damage_image SEED IN OUT [RAW]
//
// Given RAW, the raw floppy that IN is an image of, half of the damage
// lands on bytes of IN that are no sector's data (the format's headers,
// IDs, lengths and checks): a 512-byte run of IN that is one of RAW's
// sectors (or one XORed with B3h, as SAP keeps them) is data, every other
// byte is the image's own. Random places
// alone would nearly always hit sector data, which no format can check
// better than its CRCs do.
//
// Prints the damage in one line ("flip 3 bits at 0x1234"), which a failing
// case shows so that it can be told apart and made again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char* path, bool* ok) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path, "rb");
  *ok = file != nullptr;
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  *ok = std::ferror(file) == 0;
  std::fclose(file);
  return bytes;
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

constexpr size_t sector_bytes = 512;

// A polynomial hash of each 512-byte window, rolled a byte at a time.
class window_hash {
 public:
  window_hash() {
    for (size_t step = 1; step < sector_bytes; ++step) top_power_ *= base;
  }
  uint64_t of(const uint8_t* bytes) const {
    uint64_t hash = 0;
    for (size_t at = 0; at < sector_bytes; ++at) hash = hash * base + bytes[at];
    return hash;
  }
  uint64_t rolled(uint64_t hash, uint8_t leaving, uint8_t entering) const {
    return (hash - leaving * top_power_) * base + entering;
  }

 private:
  static constexpr uint64_t base = 1000003;
  uint64_t top_power_ = 1;
};

// The offsets of image bytes that lie in no copy of one of raw's sectors.
std::vector<size_t> own_bytes(const std::vector<uint8_t>& image, const std::vector<uint8_t>& raw) {
  const window_hash hasher;
  std::unordered_set<uint64_t> sectors;
  // Each sector as it is, and XORed with B3h as SAP stores it.
  std::vector<uint8_t> masked(sector_bytes);
  for (size_t at = 0; at + sector_bytes <= raw.size(); at += sector_bytes) {
    sectors.insert(hasher.of(&raw[at]));
    for (size_t offset = 0; offset < sector_bytes; ++offset) masked[offset] = raw[at + offset] ^ 0xb3;
    sectors.insert(hasher.of(masked.data()));
  }
  // Where a window that is one of raw's sectors begins.
  std::vector<bool> sector_starts(image.size(), false);
  if (image.size() >= sector_bytes) {
    uint64_t hash = hasher.of(image.data());
    for (size_t at = 0; at + sector_bytes <= image.size(); ++at) {
      sector_starts[at] = sectors.contains(hash);
      if (at + sector_bytes < image.size()) hash = hasher.rolled(hash, image[at], image[at + sector_bytes]);
    }
  }
  std::vector<size_t> offsets;
  size_t data_until = 0;
  for (size_t at = 0; at < image.size(); ++at) {
    if (sector_starts[at]) data_until = at + sector_bytes;
    if (at >= data_until) offsets.push_back(at);
  }
  return offsets;
}

class damage {
 public:
  damage(uint32_t seed, std::vector<size_t> own_bytes) : random_(seed), own_bytes_(std::move(own_bytes)) {}

  // A number in [0, bound).
  size_t below(size_t bound) { return bound == 0 ? 0 : random_() % bound; }

  // Where damage lands: half of the time on the image's own bytes, when
  // they are known; else a fifth of the time in the first 2 KB, where the
  // formats keep their headers, and anywhere in the file.
  size_t place(size_t size) {
    if (!own_bytes_.empty() && below(2) == 0) return own_bytes_[below(own_bytes_.size())];
    return below(5) == 0 ? below(std::min<size_t>(size, 2048)) : below(size);
  }

  // A length of 1 to most bytes, short lengths the likelier.
  size_t length(size_t most) { return 1 + below(1 + below(most)); }

  std::string apply(std::vector<uint8_t>* bytes) {
    const size_t size = bytes->size();
    switch (below(6)) {
      case 0: return flip(bytes, size);
      case 1: return overwrite(bytes, size);
      case 2: return cut_tail(bytes, size);
      case 3: return cut_range(bytes, size);
      case 4: return insert_copy(bytes, size);
      default: return copy_over(bytes, size);
    }
  }

 private:
  std::string flip(std::vector<uint8_t>* bytes, size_t size) {
    const size_t at = place(size), window = std::min(length(16), size - at);
    const size_t bits = length(8);
    for (size_t bit = 0; bit < bits; ++bit) (*bytes)[at + below(window)] ^= static_cast<uint8_t>(1u << below(8));
    return "flip " + std::to_string(bits) + " bits in " + std::to_string(window) + " bytes at " + hex(at);
  }

  // Random bytes, or one value over the run: 00h, FFh, E5h (a formatted
  // sector's filler) or any.
  std::string overwrite(std::vector<uint8_t>* bytes, size_t size) {
    const size_t at = place(size), count = std::min(length(64), size - at);
    const size_t kind = below(5);
    const uint8_t values[] = {0x00, 0xff, 0xe5, static_cast<uint8_t>(random_())};
    for (size_t offset = 0; offset < count; ++offset)
      (*bytes)[at + offset] = kind < 4 ? values[kind] : static_cast<uint8_t>(random_());
    return "overwrite " + std::to_string(count) + " bytes at " + hex(at) +
           (kind < 4 ? " with " + hex(values[kind]) : std::string(" with random bytes"));
  }

  std::string cut_tail(std::vector<uint8_t>* bytes, size_t size) {
    const size_t at = below(size);
    bytes->resize(at);
    return "cut at " + hex(at) + " of " + hex(size);
  }

  std::string cut_range(std::vector<uint8_t>* bytes, size_t size) {
    const size_t at = place(size), count = std::min(length(4096), size - at);
    bytes->erase(bytes->begin() + static_cast<std::ptrdiff_t>(at), bytes->begin() + static_cast<std::ptrdiff_t>(at + count));
    return "cut " + std::to_string(count) + " bytes out at " + hex(at);
  }

  // A range read again: inserted before its own start (a sector written
  // twice) or somewhere else.
  std::string insert_copy(std::vector<uint8_t>* bytes, size_t size) {
    const size_t from = place(size), count = std::min(length(4096), size - from);
    const size_t at = below(2) == 0 ? from : place(size);
    const std::vector<uint8_t> copy(bytes->begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes->begin() + static_cast<std::ptrdiff_t>(from + count));
    bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at), copy.begin(), copy.end());
    return "insert a copy of " + std::to_string(count) + " bytes from " + hex(from) + " at " + hex(at);
  }

  std::string copy_over(std::vector<uint8_t>* bytes, size_t size) {
    const size_t from = place(size), at = place(size);
    const size_t count = std::min({length(4096), size - from, size - at});
    const std::vector<uint8_t> copy(bytes->begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes->begin() + static_cast<std::ptrdiff_t>(from + count));
    std::copy(copy.begin(), copy.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
    return "copy " + std::to_string(count) + " bytes from " + hex(from) + " over " + hex(at);
  }

  static std::string hex(size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
  }

  std::mt19937 random_;
  std::vector<size_t> own_bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: damage_image SEED IN OUT [RAW]\n");
    return 2;
  }
  bool ok = false;
  std::vector<uint8_t> bytes = read_file(argv[2], &ok);
  if (!ok || bytes.empty()) {
    std::fprintf(stderr, "damage_image: %s cannot be read, or is empty\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> raw;
  if (argc == 5) {
    raw = read_file(argv[4], &ok);
    if (!ok) {
      std::fprintf(stderr, "damage_image: %s cannot be read\n", argv[4]);
      return 1;
    }
  }
  damage damage_of_seed(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)), own_bytes(bytes, raw));
  const std::string what = damage_of_seed.apply(&bytes);
  if (!write_file(argv[3], bytes)) {
    std::fprintf(stderr, "damage_image: %s cannot be written\n", argv[3]);
    return 1;
  }
  std::printf("%s\n", what.c_str());
  return 0;
}
