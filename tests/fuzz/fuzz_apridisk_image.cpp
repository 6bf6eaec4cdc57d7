// libFuzzer target for quobrant's own ApriDisk reader (apridisk.h):
// the checks are fuzz_floppy_image.h's.
//
// Seeds: tests/fuzz/corpus/fuzz_apridisk_image (small files written byte
// by byte: stored, one-byte and several-byte runs, deleted and text
// records, a damaged one), and tests/fuzz/make-apridisk-seeds DIR
// (floppies that mtools made, written as ApriDisk images by
// tests/archive/raw-to-apridisk).
#include "dos/images/apridisk.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<apridisk_reader>(data, size);
}
