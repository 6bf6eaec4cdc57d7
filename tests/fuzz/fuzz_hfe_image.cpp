// libFuzzer target for quobrant's own HFE reader (hfe.h), versions 1 and
// 3: any bytes at all, as the file, laid out and read back
// (fuzz_floppy_image.h says what every reader must hold to). Sectors are
// decoded from cells, so their bytes stand nowhere in the file as they
// are.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file. Seeds: tests/fuzz/corpus/fuzz_hfe_image, made by
// tests/fuzz/make-hfe-seeds.
#include "dos/images/hfe.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<hfe_reader>(data, size);
}
