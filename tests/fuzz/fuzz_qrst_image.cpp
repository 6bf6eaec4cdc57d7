// libFuzzer target for quobrant's own QRST reader (qrst.h): the
// checks are fuzz_floppy_image.h's.
//
// Seeds: tests/fuzz/corpus/fuzz_qrst_image (small files written byte by
// byte: stored, filled and packed tracks, a damaged one), and
// tests/fuzz/make-qrst-seeds DIR (dsktrans's images of floppies that
// mtools made).
#include "dos/images/qrst.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<qrst_reader>(data, size);
}
