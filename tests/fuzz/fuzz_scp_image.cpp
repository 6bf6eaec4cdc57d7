// libFuzzer target for quobrant's own SCP reader (scp.h), which decodes
// flux from files from anywhere: any bytes at all, as the file, laid out
// and read back (fuzz_floppy_image.h says what every reader must hold to).
// A sector's bytes are decoded from flux, so they stand nowhere in the
// file: no check of them beyond that.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file. Seeds: tests/fuzz/corpus/fuzz_scp_image, made by
// tests/fuzz/make-scp-seeds.
#include "dos/images/scp.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<scp_reader>(data, size);
}
