// The body of the libFuzzer targets for quobrant's own QRST and CFI
// readers (fuzz_qrst_image.cpp, fuzz_cfi_image.cpp), which run in the
// program's process on files from anywhere: any bytes at all, as the file,
// scanned and laid out by the volume and read back. The reader must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's layout, however the file lies;
//   - give a sector the same bytes however it is reached: read again
//     after others (another track expanded in between), or in a run;
//   - read a run of sectors as it reads them one by one: the same bytes up
//     to the first that cannot be read, and that one's error.
//
// Input: byte 0 chooses the run length (1 to 256 sectors); the rest is the
// file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/floppy_image.h"
#include "fuzz_support.h"

namespace fuzz {

inline floppy_read_at reader_of(std::span<const uint8_t> file) {
  return [file](uint64_t offset, std::span<uint8_t> out) -> size_t {
    if (offset >= file.size()) return 0;
    const size_t count = std::min<size_t>(out.size(), file.size() - static_cast<size_t>(offset));
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  };
}

template <typename volume_type>
int test_track_volume(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t run = 1u + data[0];
  const std::span<const uint8_t> file(data + 1, size - 1);

  volume_type volume(reader_of(file));
  uint32_t figure = 0;
  if (volume.open(&figure) != floppy_outcome::laid_out) return 0;
  const uint64_t count = volume.sector_count();
  check(count > 0 && count <= floppy_most_sectors, "the layout holds 1 to 6144 sectors");

  struct sector_read {
    uint16_t error;
    std::vector<uint8_t> bytes;
  };
  std::vector<sector_read> singles;
  for (uint64_t sector = 0; sector < count; ++sector) {
    sector_read one{dos_ok, std::vector<uint8_t>(512)};
    uint32_t good = 7;
    one.error = volume.read(sector, 1, one.bytes, &good);
    check(one.error == dos_ok || one.error == dos_data_error, "a sector reads, or is a data error");
    check(good == (one.error == dos_ok ? 1u : 0u), "good counts the sector read");
    singles.push_back(std::move(one));
  }
  // Backwards, each track expanded again.
  for (uint64_t sector = count; sector-- > 0;) {
    std::vector<uint8_t> again(512);
    uint32_t good = 0;
    const uint16_t error = volume.read(sector, 1, again, &good);
    check(error == singles[sector].error, "a sector read again fails as before");
    check(error != dos_ok || again == singles[sector].bytes, "a sector read again gives the same bytes");
  }

  // In runs, on a fresh volume whose scan the runs drive.
  volume_type fresh(reader_of(file));
  check(fresh.open(&figure) == floppy_outcome::laid_out && fresh.sector_count() == count, "the same layout twice");
  for (uint64_t first = 0; first < count; first += run) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(run, count - first));
    std::vector<uint8_t> out(size_t{length} * 512, 0xa5);
    uint32_t good = 0;
    const uint16_t error = fresh.read(first, length, out, &good);
    uint32_t expected_good = 0;
    while (expected_good < length && singles[first + expected_good].error == dos_ok) ++expected_good;
    check(good == expected_good, "a run reads up to its first unreadable sector");
    check(error == (expected_good == length ? dos_ok : dos_data_error), "a run fails where a single read does");
    for (uint32_t n = 0; n < good; ++n)
      check(std::equal(out.begin() + n * 512, out.begin() + (n + 1) * 512, singles[first + n].bytes.begin()),
            "a run gives the bytes that single reads give");
  }
  std::vector<uint8_t> past(512);
  uint32_t good = 9;
  check(volume.read(count, 1, past, &good) == dos_data_error && good == 0, "no sector past the layout");
  return 0;
}

}  // namespace fuzz
