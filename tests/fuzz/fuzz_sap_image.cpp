// libFuzzer target for quobrant's own SAP reader (sap.h): the checks
// are fuzz_floppy_image.h's, and a readable sector's bytes come from the
// file: XORed with B3h, they stand in it as they are.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file.
//
// Seeds: tests/fuzz/corpus/fuzz_sap_image (small files written byte by
// byte: a boot sector and a few tracks, one side or two, a CRC broken,
// sectors of other sizes, a record cut short), and
// tests/fuzz/make-sap-seeds DIR (dsktrans's images of small floppies that
// mtools made).
#include <vector>

#include "dos/images/sap.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  return fuzz::test_floppy_volume(
      std::span<const uint8_t>(data + 1, size - 1), 1u + data[0],
      [](floppy_read_at read_at) { return std::make_unique<sap_reader>(std::move(read_at)); },
      {[](std::span<const uint8_t> file, std::span<const uint8_t> bytes) {
         std::vector<uint8_t> stored(bytes.begin(), bytes.end());
         for (uint8_t& byte : stored) byte ^= 0xb3;
         return fuzz::stands_in(file, stored);
       },
       "sector bytes come from the file, XORed"});
}
