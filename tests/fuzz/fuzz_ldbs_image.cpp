// libFuzzer target for quobrant's own LDBS reader, which runs in the
// program's process on files from anywhere: any bytes at all, as the file,
// laid out by ldbs_reader from its directory and track headers and read
// back. The reader must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's layout, however the file's offsets,
//     counts and lengths lie;
//   - give a sector's bytes only from the file: a data sector is 512 bytes
//     that stand in the file as they are, a uniform one its filler 512 times;
//   - read a run of sectors as it reads them one by one: the same bytes up
//     to the first that cannot be read, and that one's error.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file.
//
// Seeds: tests/fuzz/corpus/fuzz_ldbs_image (dsktrans's images of small
// floppies, one with its directory first and one cut short), and
// tests/fuzz/make-ldbs-seeds DIR (dsktrans's images of floppies that
// mtools made).
#include "dos/images/ldbs.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::test_floppy_input<ldbs_reader>(data, size,
                                             {fuzz::stands_in_or_is_one_byte, "sector bytes come from the file"});
}
