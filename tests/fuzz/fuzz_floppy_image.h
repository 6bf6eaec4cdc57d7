// The body of the libFuzzer targets for quobrant's own readers of floppy
// archive formats (fuzz_imd_image.cpp, fuzz_td0_image.cpp, ...), which run
// in the program's process on files from anywhere: any bytes at all, as
// the file, laid out by the format's reader and read back. Every reader
// must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's layout, however the file lies;
//   - give a sector the same bytes however it is reached: read again
//     after others (another track read or expanded in between), or in a
//     run;
//   - read a run of sectors as it reads them one by one: the same bytes up
//     to the first that cannot be read, and that one's error;
//   - give what the target's own check of a sector's bytes allows (that
//     they stand in the file, say), for the first 64 sectors read.
//
// Input, for most targets: byte 0 chooses the run length (1 to 256
// sectors); the rest is the file.
#pragma once

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dos/dos.h"
#include "dos/images/floppy_reader.h"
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

// The reader of a format over a file.
using volume_maker = std::function<std::unique_ptr<floppy_reader>(floppy_read_at read_at)>;
// Whether a readable sector's bytes are what the format allows of the
// file; its text says what failed.
struct sector_check {
  std::function<bool(std::span<const uint8_t> file, std::span<const uint8_t> bytes)> holds;
  const char* what = "";
};

// Whether bytes stand in the file as they are. memmem's two-way search: a
// floppy's image is mostly runs of one byte, on which a plain search
// crawls.
inline bool stands_in(std::span<const uint8_t> file, std::span<const uint8_t> bytes) {
  return memmem(file.data(), file.size(), bytes.data(), bytes.size()) != nullptr;
}

// The same, or one byte repeated: a sector that the format stores as its
// one byte.
inline bool stands_in_or_is_one_byte(std::span<const uint8_t> file, std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t byte) { return byte == bytes[0]; }) ||
         stands_in(file, bytes);
}

inline int test_floppy_volume(std::span<const uint8_t> file, uint32_t run, const volume_maker& make,
                              const sector_check& bytes_check = {}) {
  const std::unique_ptr<floppy_reader> reader = make(reader_of(file));
  uint32_t figure = 0;
  if (reader->open(&figure) != floppy_outcome::laid_out) return 0;
  const uint64_t count = reader->sector_count();
  check(count > 0 && count <= floppy_most_sectors, "the layout holds 1 to 6144 sectors");

  struct sector_read {
    uint16_t error;
    std::vector<uint8_t> bytes;
  };
  // One at a time, in order: the scan goes as far as each needs.
  std::vector<sector_read> singles;
  size_t checked = 0;
  for (uint64_t sector = 0; sector < count; ++sector) {
    sector_read one{dos_ok, std::vector<uint8_t>(512)};
    uint32_t good = 7;
    one.error = reader->read(sector, 1, one.bytes, &good);
    check(one.error == dos_ok || one.error == dos_data_error, "a sector reads, or is a data error");
    check(good == (one.error == dos_ok ? 1u : 0u), "good counts the sector read");
    // The check may search the file: the first sectors stand for all.
    if (one.error == dos_ok && bytes_check.holds && checked++ < 64) check(bytes_check.holds(file, one.bytes), bytes_check.what);
    singles.push_back(std::move(one));
  }
  // Backwards, each track read or expanded again.
  for (uint64_t sector = count; sector-- > 0;) {
    std::vector<uint8_t> again(512);
    uint32_t good = 0;
    const uint16_t error = reader->read(sector, 1, again, &good);
    check(error == singles[sector].error, "a sector read again fails as before");
    check(error != dos_ok || again == singles[sector].bytes, "a sector read again gives the same bytes");
  }

  // In runs, on a fresh reader whose scan the runs drive.
  const std::unique_ptr<floppy_reader> fresh = make(reader_of(file));
  check(fresh->open(&figure) == floppy_outcome::laid_out && fresh->sector_count() == count, "the same layout twice");
  for (uint64_t first = 0; first < count; first += run) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(run, count - first));
    std::vector<uint8_t> out(size_t{length} * 512, 0xa5);
    uint32_t good = 0;
    const uint16_t error = fresh->read(first, length, out, &good);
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
  check(reader->read(count, 1, past, &good) == dos_data_error && good == 0, "no sector past the layout");
  return 0;
}

// For a reader made from the file alone, the input as most targets take
// it: byte 0 the run length, the rest the file.
template <typename volume_type>
int test_floppy_input(const uint8_t* data, size_t size, const sector_check& bytes_check = {}) {
  if (size < 1) return 0;
  return test_floppy_volume(std::span(data + 1, size - 1), 1u + data[0],
                            [](floppy_read_at read_at) { return std::make_unique<volume_type>(std::move(read_at)); },
                            bytes_check);
}

}  // namespace fuzz
