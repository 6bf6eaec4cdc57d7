// libFuzzer target for quobrant's own KryoFlux reader (kryoflux.h): any
// bytes at all, as a folder of stream files, laid out and read back
// (fuzz_floppy_image.h says what every reader must hold to).
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is
// the folder: streams one after another, each led by its cylinder, its
// head and its length (u32, little-endian), so that the reader meets
// tracks missing, twice, and of any length. Seeds:
// tests/fuzz/corpus/fuzz_kryoflux_image, made by
// tests/fuzz/make-kryoflux-seeds.
#include <span>
#include <vector>

#include "dos/bytes.h"
#include "dos/images/kryoflux.h"
#include "fuzz_floppy_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const auto make = [input](floppy_read_at) {
    std::vector<kryoflux_track_file> files;
    for (size_t at = 0; at + 6 <= input.size() && files.size() < 200;) {
      const uint32_t length = le32(input, at + 2);
      const size_t begins = at + 6;
      const size_t bytes = std::min<size_t>(length, input.size() - begins);
      files.push_back({input[at], input[at + 1], fuzz::reader_of(input.subspan(begins, bytes))});
      at = begins + bytes;
    }
    return std::make_unique<kryoflux_reader>(std::move(files));
  };
  return fuzz::test_floppy_volume(input, 1u + data[0], make);
}
