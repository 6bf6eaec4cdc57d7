// libFuzzer target for quobrant's own DSK/EDSK reader, which runs in the
// program's process on files from anywhere: any bytes at all, as the file,
// laid out by dsk_reader (as an EDSK when it begins with "EXTENDED", else
// as a DSK) and read back. The reader must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's layout, however the file lies;
//   - give a sector's bytes only from the file: 512 bytes that stand in the
//     file as they are;
//   - read a run of sectors as it reads them one by one: the same bytes up
//     to the first that cannot be read, and that one's error.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file.
//
// Seeds: tests/fuzz/corpus/fuzz_dsk_image (dsktrans's images of a small
// floppy, rewritten byte by byte: status flags, no boot sector, weak copies
// that differ, a track not formatted), and tests/fuzz/make-dsk-seeds DIR
// (dsktrans's images of small floppies that mtools made).
#include "dos/images/dsk.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  const bool extended = begins_as_edsk(file);
  return fuzz::test_floppy_volume(
      file, 1u + data[0],
      [extended](floppy_read_at read_at) { return std::make_unique<dsk_reader>(std::move(read_at), extended); },
      {fuzz::stands_in, "sector bytes come from the file"});
}
