// libFuzzer target for the catalogue loader: any bytes as RESTINFO or
// RESTCTRL (the first input byte chooses which, and how the program is
// run: list mode, a restore to D:, to D:\OUT or to LPT1, with -nd, with
// little free space or memory). The set's volumes are a few small fixed
// files on both disks, so that a restore gets as far as the catalogue
// lets it. Every check of set_run.h holds after each run.
//
// Seeds: tests/fuzz/make-seeds (catalogues that quobrant-mkset writes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "set_run.h"

namespace {

enum : uint8_t {
  catalogue_is_restctrl = 0x20,
  catalogue_both_files = 0x40,
};

// The seven letters ABABABA as an LZW stream with its padding, then text.
std::vector<uint8_t> volume_bytes() {
  std::vector<uint8_t> bytes{0x20, 0x90, 0xA0, 0x50, 0x48, 0x08, 0x00, 0x00};
  const std::string text = "The quick brown fox jumps over the lazy dog.\r\n";
  for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::vector<uint8_t> catalogue(data + 1, data + size);
  const std::vector<uint8_t> volume = volume_bytes();

  std::vector<fuzz::set_file> files;
  const bool restctrl = (flags & catalogue_is_restctrl) != 0;
  files.push_back({1, restctrl ? "RESTCTRL" : "RESTINFO", catalogue});
  if (flags & catalogue_both_files) files.push_back({1, restctrl ? "RESTINFO" : "RESTCTRL", catalogue});
  for (const char* name : {"FILE0001.1", "FILE0002.1", "BACKUP.1"}) files.push_back({1, name, volume});
  for (const char* name : {"FILE0001.2", "FILE0002.2", "FILE0003.2", "BACKUP.2"}) files.push_back({2, name, volume});
  fuzz::run_set(flags, files);
  return 0;
}
