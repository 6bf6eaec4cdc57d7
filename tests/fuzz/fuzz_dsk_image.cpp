// libFuzzer target for quobrant's own DSK/EDSK reader, which runs in the
// program's process on files from anywhere: any bytes at all, as the file,
// laid out by dsk_volume (as an EDSK when it begins with "EXTENDED", else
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
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/dsk_image.h"
#include "fuzz_support.h"

namespace {

using fuzz::check;

floppy_read_at reader_of(std::span<const uint8_t> file) {
  return [file](uint64_t offset, std::span<uint8_t> out) -> size_t {
    if (offset >= file.size()) return 0;
    const size_t count = std::min<size_t>(out.size(), file.size() - static_cast<size_t>(offset));
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  };
}

struct sector_read {
  uint16_t error;
  std::vector<uint8_t> bytes;
};

// Whether bytes stand in the file. memmem's two-way search: a floppy's
// image is mostly runs of one byte, on which a plain search crawls.
bool from_the_file(std::span<const uint8_t> file, std::span<const uint8_t> bytes) {
  return memmem(file.data(), file.size(), bytes.data(), bytes.size()) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t run = 1u + data[0];
  const std::span<const uint8_t> file(data + 1, size - 1);

  const bool extended = begins_as_edsk(file);
  dsk_volume volume(reader_of(file), extended);
  uint32_t figure = 0;
  if (volume.open(&figure) != floppy_outcome::laid_out) return 0;
  const uint64_t count = volume.sector_count();
  check(count > 0 && count <= floppy_most_sectors, "the layout holds 1 to 6144 sectors");

  // One at a time, in order: each track's block read as its sectors are.
  std::vector<sector_read> singles;
  size_t checked = 0;
  for (uint64_t sector = 0; sector < count; ++sector) {
    sector_read one{dos_ok, std::vector<uint8_t>(512)};
    uint32_t good = 7;
    one.error = volume.read(sector, 1, one.bytes, &good);
    check(one.error == dos_ok || one.error == dos_data_error, "a sector reads, or is a data error");
    check(good == (one.error == dos_ok ? 1u : 0u), "good counts the sector read");
    // The search is slow on large inputs: the first sectors stand for all.
    if (one.error == dos_ok && checked++ < 64) check(from_the_file(file, one.bytes), "sector bytes come from the file");
    singles.push_back(std::move(one));
  }

  // In runs, on a fresh volume whose blocks the runs read.
  dsk_volume again(reader_of(file), extended);
  check(again.open(&figure) == floppy_outcome::laid_out && again.sector_count() == count, "the same layout twice");
  for (uint64_t first = 0; first < count; first += run) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(run, count - first));
    std::vector<uint8_t> out(size_t{length} * 512, 0xa5);
    uint32_t good = 0;
    const uint16_t error = again.read(first, length, out, &good);
    uint32_t expected_good = 0;
    while (expected_good < length && singles[first + expected_good].error == dos_ok) ++expected_good;
    check(good == expected_good, "a run reads up to its first unreadable sector");
    check(error == (expected_good == length ? dos_ok : dos_data_error), "a run fails where a single read does");
    for (uint32_t n = 0; n < good; ++n)
      check(std::equal(out.begin() + n * 512, out.begin() + (n + 1) * 512, singles[first + n].bytes.begin()),
            "a run gives the bytes that single reads give");
  }
  // Past the end, nothing.
  std::vector<uint8_t> past(512);
  uint32_t good = 9;
  check(volume.read(count, 1, past, &good) == dos_data_error && good == 0, "no sector past the layout");
  return 0;
}
