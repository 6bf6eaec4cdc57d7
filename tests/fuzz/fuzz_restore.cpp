// libFuzzer target for a whole restore: the input is a small backup set,
// its catalogue and its volume files, each as a record
//
//   tag (1 byte)  length (2 bytes, little-endian)  bytes
//
// where the tag chooses the file by its place in set_names below (a tag
// past the end wraps round). The first input byte chooses how the program
// is run, as in set_run.h. Every check of set_run.h holds after each run:
// whatever the set holds, the run ends with 0, 1 or 2, the console shows
// no control character from it, the disks stay as they were and nothing
// is written outside the destination.
//
// Seeds: tests/fuzz/make-seeds (sets that quobrant-mkset writes, packed
// into records).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "set_run.h"

namespace {

struct set_name {
  int disk;
  const char* name;
};

// Also the order of tags in tests/fuzz/make-seeds.
constexpr set_name set_names[] = {
    {1, "RESTCTRL"},   {1, "RESTINFO"},   {1, "FILE0001.1"}, {1, "FILE0002.1"},
    {1, "FILE0003.1"}, {1, "BACKUP.1"},   {2, "FILE0001.2"}, {2, "FILE0002.2"},
    {2, "FILE0003.2"}, {2, "BACKUP.2"},   {2, "FILE0002.1"}, {2, "FILE0003.1"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<fuzz::set_file> files;
  bool seen[std::size(set_names)] = {};
  for (size_t at = 1; at + 3 <= size;) {
    const size_t tag = data[at] % std::size(set_names);
    const size_t length = static_cast<size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    const size_t taken = length < size - at ? length : size - at;
    // A later record for the same file is passed over.
    if (!seen[tag]) files.push_back({set_names[tag].disk, set_names[tag].name, {data + at, data + at + taken}});
    seen[tag] = true;
    at += taken;
  }
  fuzz::run_set(flags, files);
  return 0;
}
