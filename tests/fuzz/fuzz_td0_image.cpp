// libFuzzer target for quobrant's own TeleDisk reader, which runs in the
// program's process on files from anywhere: any bytes at all, as the file,
// scanned and laid out by td0_reader and read back. The reader must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's layout, however the file lies;
//   - give the same bytes each time a sector is read;
//   - read a run of sectors as it reads them one by one: the same bytes up
//     to the first that cannot be read, and that one's error.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file.
//
// Seeds: tests/fuzz/corpus/fuzz_td0_image (small files, plain and with
// advanced compression, every encoding and flag), and
// tests/fuzz/make-td0-seeds DIR (dsktrans's images of floppies that mtools
// made).
#include "dos/images/td0.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<td0_reader>(data, size);
}
