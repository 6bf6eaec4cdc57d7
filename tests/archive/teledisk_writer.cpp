#include "teledisk_writer.h"

#include <algorithm>
#include <array>

namespace {

constexpr int window_size = 4096;
constexpr int longest_copy = 60;
constexpr int shortest_copy = 3;
constexpr int symbol_count = 256 + longest_copy - shortest_copy + 1;  // 314
constexpr int node_count = symbol_count * 2 - 1;                       // the tree's positions
constexpr int root = node_count - 1;
constexpr uint16_t most_frequent = 0x8000;

// Bits into bytes, most significant first.
class bit_writer {
 public:
  void put(bool bit) {
    if (used_ == 8) bytes_.push_back(0), used_ = 0;
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    ++used_;
  }
  void put(uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) put(((value >> bit) & 1) != 0);
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 8;
};

// The adaptive Huffman tree. The tree lives in positions 0 to root; the
// two children of a node stand side by side, the first at an even
// position, and son[] of a node holds its first child's position, or the
// symbol plus node_count for a leaf. freq[] stays in ascending order,
// which is what keeps the tree a Huffman tree as it adapts.
class adaptive_tree {
 public:
  adaptive_tree() {
    for (int symbol = 0; symbol < symbol_count; ++symbol) {
      freq_[symbol] = 1;
      son_[symbol] = symbol + node_count;
      parent_[symbol + node_count] = symbol;
    }
    for (int child = 0, node = symbol_count; node <= root; child += 2, ++node) {
      freq_[node] = static_cast<uint16_t>(freq_[child] + freq_[child + 1]);
      son_[node] = child;
      parent_[child] = parent_[child + 1] = node;
    }
    freq_[node_count] = 0xffff;  // a sentinel above every count
    parent_[root] = 0;
  }

  // Writes the symbol's path from the root (0 for a first child, 1 for a
  // second), then counts the symbol.
  void code(int symbol, bit_writer* out) {
    std::vector<bool> path;
    for (int node = parent_[symbol + node_count]; node != root; node = parent_[node]) path.push_back((node & 1) != 0);
    for (auto bit = path.rbegin(); bit != path.rend(); ++bit) out->put(*bit);
    count(symbol);
  }

 private:
  // One more of the symbol: every node on its path counts one more, and a
  // node that then outgrows the next ones changes place with the last of
  // them, so that the counts stay in order.
  void count(int symbol) {
    if (freq_[root] == most_frequent) rebuild();
    int node = parent_[symbol + node_count];
    do {
      const uint16_t grown = ++freq_[node];
      int place = node + 1;
      if (grown > freq_[place]) {
        while (grown > freq_[++place]) {
        }
        --place;
        freq_[node] = freq_[place];
        freq_[place] = grown;
        const int moving = son_[node];
        parent_[moving] = place;
        if (moving < node_count) parent_[moving + 1] = place;
        const int displaced = son_[place];
        son_[place] = moving;
        parent_[displaced] = node;
        if (displaced < node_count) parent_[displaced + 1] = node;
        son_[node] = displaced;
        node = place;
      }
      node = parent_[node];
    } while (node != 0);
  }

  // Halves every leaf's count and builds the tree again from the leaves.
  void rebuild() {
    int leaf = 0;
    for (int node = 0; node < node_count; ++node)
      if (son_[node] >= node_count) {
        freq_[leaf] = static_cast<uint16_t>((freq_[node] + 1) / 2);
        son_[leaf] = son_[node];
        ++leaf;
      }
    for (int child = 0, node = symbol_count; node < node_count; child += 2, ++node) {
      const uint16_t sum = static_cast<uint16_t>(freq_[child] + freq_[child + 1]);
      freq_[node] = sum;
      int place = node - 1;
      while (sum < freq_[place]) --place;
      ++place;
      std::copy_backward(freq_.begin() + place, freq_.begin() + node, freq_.begin() + node + 1);
      freq_[place] = sum;
      std::copy_backward(son_.begin() + place, son_.begin() + node, son_.begin() + node + 1);
      son_[place] = child;
    }
    for (int node = 0; node < node_count; ++node) {
      const int child = son_[node];
      parent_[child] = node;
      if (child < node_count) parent_[child + 1] = node;
    }
  }

  std::array<uint16_t, node_count + 1> freq_{};
  std::array<int, node_count + symbol_count> parent_{};
  std::array<int, node_count> son_{};
};

// The fixed code for the upper six bits of a distance: 1 value in 3 bits,
// 3 in 4, 8 in 5, 12 in 6, 24 in 7 and 16 in 8, assigned in order.
void code_distance(int distance_less_one, bit_writer* out) {
  const int upper = distance_less_one >> 6;
  uint32_t code = 0;  // as the first bits of a byte
  int length = 3;
  for (int value = 0;; ++value) {
    length = value < 1 ? 3 : value < 4 ? 4 : value < 12 ? 5 : value < 24 ? 6 : value < 48 ? 7 : 8;
    if (value == upper) break;
    code += 0x100u >> length;
  }
  out->put(code >> (8 - length), length);
  out->put(static_cast<uint32_t>(distance_less_one & 0x3f), 6);
}

uint32_t hash3(std::span<const uint8_t> data, size_t at) {
  return ((uint32_t{data[at]} << 10) ^ (uint32_t{data[at + 1]} << 5) ^ data[at + 2]) & 0x7fff;
}

}  // namespace

uint16_t teledisk_crc(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xa097 : crc << 1);
  }
  return crc;
}

std::vector<uint8_t> lzhuf_compress(std::span<const uint8_t> data) {
  bit_writer out;
  adaptive_tree tree;
  // The latest position of each three-byte string, plus one: a greedy
  // search that finds the runs and repeats of a disk's sectors.
  std::vector<size_t> latest(0x8000, 0);
  size_t at = 0;
  const auto remember = [&](size_t position) {
    if (position + shortest_copy <= data.size()) latest[hash3(data, position)] = position + 1;
  };
  while (at < data.size()) {
    size_t copy_length = 0;
    size_t distance = 0;
    if (at + shortest_copy <= data.size() && latest[hash3(data, at)] != 0) {
      const size_t from = latest[hash3(data, at)] - 1;
      const size_t limit = std::min<size_t>(longest_copy, data.size() - at);
      size_t same = 0;
      while (same < limit && data[from + same] == data[at + same]) ++same;
      // Distances stay within the part of the window already written.
      if (same >= shortest_copy && at - from <= window_size - longest_copy) copy_length = same, distance = at - from;
    }
    if (copy_length == 0) {
      tree.code(data[at], &out);
      remember(at++);
      continue;
    }
    tree.code(static_cast<int>(256 + copy_length - shortest_copy), &out);
    code_distance(static_cast<int>(distance - 1), &out);
    for (size_t step = 0; step < copy_length; ++step) remember(at++);
  }
  return out.take();
}

std::vector<uint8_t> teledisk_advanced(std::span<const uint8_t> normal_image) {
  std::vector<uint8_t> out(normal_image.begin(), normal_image.begin() + 12);
  out[0] = 't';
  out[1] = 'd';
  const uint16_t crc = teledisk_crc(std::span(out).first(10));
  out[10] = static_cast<uint8_t>(crc);
  out[11] = static_cast<uint8_t>(crc >> 8);
  const std::vector<uint8_t> body = lzhuf_compress(normal_image.subspan(12));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> teledisk_with_flags(std::span<const uint8_t> normal_image, const teledisk_flag_choice& choose) {
  size_t at = 12;
  if ((normal_image[7] & 0x80) != 0) at += 10 + (normal_image[14] | normal_image[15] << 8);
  std::vector<uint8_t> out(normal_image.begin(), normal_image.begin() + static_cast<ptrdiff_t>(at));
  for (;;) {
    const std::span<const uint8_t> track = normal_image.subspan(at, 4);
    out.insert(out.end(), track.begin(), track.end());
    at += 4;
    if (track[0] == 0xff) break;
    for (uint32_t sector = 0; sector < track[0]; ++sector) {
      std::vector<uint8_t> header(normal_image.begin() + static_cast<ptrdiff_t>(at),
                                  normal_image.begin() + static_cast<ptrdiff_t>(at + 6));
      at += 6;
      size_t data_size = 0;
      if ((header[4] & (teledisk_skipped | teledisk_no_data)) == 0)
        data_size = 2 + (normal_image[at] | normal_image[at + 1] << 8);
      const std::span<const uint8_t> data = normal_image.subspan(at, data_size);
      at += data_size;
      if (const uint8_t flags = choose(track[1], track[2], header[2]); flags != 0) header[4] = flags;
      out.insert(out.end(), header.begin(), header.end());
      if ((header[4] & (teledisk_skipped | teledisk_no_data)) == 0) out.insert(out.end(), data.begin(), data.end());
    }
  }
  out.insert(out.end(), normal_image.begin() + static_cast<ptrdiff_t>(at), normal_image.end());
  return out;
}

std::vector<teledisk_track_place> teledisk_places(std::span<const uint8_t> normal_image) {
  std::vector<teledisk_track_place> places;
  size_t at = 12;
  if ((normal_image[7] & 0x80) != 0) at += 10 + (normal_image[14] | normal_image[15] << 8);
  while (at + 4 <= normal_image.size() && normal_image[at] != 0xff) {
    teledisk_track_place track;
    track.header = at;
    const uint8_t count = normal_image[at];
    at += 4;
    for (uint32_t sector = 0; sector < count; ++sector) {
      track.sectors.push_back(at);
      const bool has_block = (normal_image[at + 4] & (teledisk_skipped | teledisk_no_data)) == 0;
      at += 6;
      track.blocks.push_back(has_block ? at : 0);
      if (has_block) at += 2 + (normal_image[at] | normal_image[at + 1] << 8);
    }
    places.push_back(std::move(track));
  }
  return places;
}
