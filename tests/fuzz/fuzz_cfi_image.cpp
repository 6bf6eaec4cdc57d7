// libFuzzer target for quobrant's own CFI reader (cfi.h): the
// checks are fuzz_floppy_image.h's.
//
// Seeds: tests/fuzz/corpus/fuzz_cfi_image (small files written byte by
// byte: stored and repeat blocks, damaged records), and
// tests/fuzz/make-cfi-seeds DIR (dsktrans's images of floppies that
// mtools made).
#include "dos/images/cfi.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<cfi_reader>(data, size);
}
