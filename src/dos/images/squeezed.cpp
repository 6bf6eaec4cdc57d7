// Squeezed files (squeezed.h): the header and tree checked field by field,
// the code decoded a bit at a time.
#include "dos/images/squeezed.h"

#include <algorithm>

#include "dos/bytes.h"

namespace {

constexpr uint8_t run_byte = 0x90;
constexpr uint16_t end_value = 256;
// A tree of 257 leaves (the bytes and the end) has 256 nodes.
constexpr uint16_t most_nodes = 256;
constexpr size_t sum_offset = 2, name_offset = 4;

struct tree_node {
  int16_t child[2];
};

// The tree from the node count at offset on, checked whole: every child
// names a node the tree has or a value there is. *code_offset is where the
// code begins.
bool read_tree(std::span<const uint8_t> file, size_t offset, std::vector<tree_node>* tree, size_t* code_offset) {
  if (file.size() - offset < 2) return false;
  const uint16_t count = le16(file, offset);
  offset += 2;
  if (count > most_nodes || (file.size() - offset) / 4 < count) return false;
  tree->resize(count);
  for (tree_node& node : *tree)
    for (int16_t& child : node.child) {
      child = static_cast<int16_t>(le16(file, offset));
      offset += 2;
      if (child >= static_cast<int16_t>(count) || (child < 0 && -1 - child > end_value)) return false;
    }
  *code_offset = offset;
  return true;
}

// The run-length coding over the decoded values.
class run_decoder {
 public:
  run_decoder(size_t most_bytes, std::vector<uint8_t>* out) : most_bytes_(most_bytes), out_(out) {}

  unsqueeze_outcome take(uint8_t value) {
    if (after_run_byte_) {
      after_run_byte_ = false;
      if (value == 0) {
        previous_ = -1;  // no writer repeats the run byte itself
        return put(run_byte, 1);
      }
      if (previous_ < 0) return unsqueeze_outcome::damaged;
      return put(static_cast<uint8_t>(previous_), value - 1u);
    }
    if (value == run_byte) {
      after_run_byte_ = true;
      return unsqueeze_outcome::expanded;
    }
    previous_ = value;
    return put(value, 1);
  }

  // A run byte with nothing after it is a file cut short.
  bool complete() const { return !after_run_byte_; }

 private:
  unsqueeze_outcome put(uint8_t byte, size_t count) {
    if (most_bytes_ - out_->size() < count) return unsqueeze_outcome::too_large;
    out_->insert(out_->end(), count, byte);
    return unsqueeze_outcome::expanded;
  }

  size_t most_bytes_;
  std::vector<uint8_t>* out_;
  bool after_run_byte_ = false;
  int previous_ = -1;
};

uint16_t sum_of(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (const uint8_t byte : bytes) sum += byte;
  return static_cast<uint16_t>(sum);
}

}  // namespace

bool begins_as_squeezed(std::span<const uint8_t> head) {
  return head.size() >= squeezed_signature_bytes && head[0] == 0x76 && head[1] == 0xff;
}

unsqueeze_outcome unsqueeze(std::span<const uint8_t> squeezed, size_t most_bytes, std::vector<uint8_t>* expanded) {
  expanded->clear();
  if (squeezed.size() < name_offset || !begins_as_squeezed(squeezed)) return unsqueeze_outcome::damaged;
  const uint16_t sum = le16(squeezed, sum_offset);
  const auto name_end = std::find(squeezed.begin() + name_offset, squeezed.end(), uint8_t{0});
  if (name_end == squeezed.end()) return unsqueeze_outcome::damaged;
  std::vector<tree_node> tree;
  size_t at = static_cast<size_t>(name_end - squeezed.begin()) + 1;
  if (!read_tree(squeezed, at, &tree, &at)) return unsqueeze_outcome::damaged;
  // A tree of no node is an empty file.
  if (tree.empty()) return sum == 0 ? unsqueeze_outcome::expanded : unsqueeze_outcome::damaged;

  run_decoder runs(most_bytes, expanded);
  int16_t node = 0;
  for (; at < squeezed.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      const int16_t child = tree[static_cast<size_t>(node)].child[(squeezed[at] >> bit) & 1];
      if (child >= 0) {
        node = child;
        continue;
      }
      node = 0;
      const int value = -1 - child;
      if (value == end_value)
        return runs.complete() && sum_of(*expanded) == sum ? unsqueeze_outcome::expanded : unsqueeze_outcome::damaged;
      if (const unsqueeze_outcome outcome = runs.take(static_cast<uint8_t>(value));
          outcome != unsqueeze_outcome::expanded)
        return outcome;
    }
  return unsqueeze_outcome::damaged;  // the code ends before its end value
}
