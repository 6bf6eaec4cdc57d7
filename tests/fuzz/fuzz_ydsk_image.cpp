// libFuzzer target for quobrant's own YDSK reader (ydsk.h): the
// checks are fuzz_floppy_image.h's, and a sector's bytes come only from
// the file: 512 bytes that stand in it as they are.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file.
//
// Seeds: tests/fuzz/corpus/fuzz_ydsk_image (small files written byte by
// byte: a header and a few sectors, no boot sector, CP/M parameters, a cut
// sector), and tests/fuzz/make-ydsk-seeds DIR (dsktrans's images of small
// floppies that mtools made).
#include "dos/images/ydsk.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  return fuzz::test_floppy_volume(
      std::span<const uint8_t>(data + 1, size - 1), 1u + data[0],
      [](floppy_read_at read_at) { return std::make_unique<ydsk_reader>(std::move(read_at)); },
      {fuzz::stands_in, "sector bytes come from the file"});
}
