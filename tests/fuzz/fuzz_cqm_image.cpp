// libFuzzer target for quobrant's own CopyQM reader, which runs in the
// program's process on files from anywhere: any bytes at all, as the file,
// expanded and laid out by cqm_reader and read back. The reader must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's layout, however the file lies;
//   - open only a file whose stream's CRC, when the header has one, holds
//     over the stream as libdsk expands it, a byte at a time;
//   - give as a sector's bytes only a whole sector of that expansion, and
//     none that holds the filler of a block of no bytes;
//   - read a run of sectors as it reads them one by one: the same bytes up
//     to the first that cannot be read, and that one's error.
//
// Input: byte 0 chooses the run length (bits 0-6: 1 to 128 sectors) and,
// with bit 7, has the target make the header's sum hold, so that damage
// reaches the stream; the rest is the file.
//
// Seeds: tests/fuzz/corpus/fuzz_cqm_image (small files written byte by
// byte: runs across sectors, blocks of no bytes, a sector base, with and
// without a CRC), and tests/fuzz/make-cqm-seeds DIR (dsktrans's images of
// floppies that mtools made).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/cqm.h"
#include "fuzz_floppy_image.h"

namespace {

using fuzz::check;

// The stream as libdsk expands it, byte by byte, with the sectors that
// hold a filler marked, and its CRC.
struct expansion {
  std::vector<uint8_t> bytes;
  std::vector<bool> filler;  // per sector
  uint32_t crc = 0;
};

expansion expand_as_libdsk(std::span<const uint8_t> file) {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t entry = n;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) != 0 ? (entry >> 1) ^ 0xedb88320u : entry >> 1;
    table[n] = entry;
  }
  const auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
  expansion out;
  const size_t total = size_t{file[0x5b]} * u16(0x12) * u16(0x10) * 512;
  size_t at = cqm_header_bytes + u16(0x6f);
  int32_t remaining = 0;
  uint8_t repeated = 0;
  while (out.bytes.size() < total) {
    bool filler = false;
    if (remaining == 0) {
      if (file.size() < at + 2) break;
      remaining = static_cast<int16_t>(u16(at));
      at += 2;
      if (remaining < 0) {
        if (at >= file.size()) break;
        repeated = file[at++];
      }
    }
    uint8_t byte = 0xf6;
    if (remaining > 0) {
      if (at >= file.size()) break;
      byte = file[at++];
      --remaining;
    } else if (remaining < 0) {
      byte = repeated;
      ++remaining;
    } else {
      filler = true;
    }
    if (out.bytes.size() % 512 == 0) out.filler.push_back(false);
    if (filler) out.filler.back() = true;
    out.bytes.push_back(byte);
    out.crc = table[(byte ^ out.crc) & 0x3f] ^ (out.crc >> 8);
  }
  return out;
}

// Whether bytes are a whole sector of the expansion, without a filler.
bool a_sector_of(const expansion& stream, std::span<const uint8_t> bytes) {
  for (size_t sector = 0; (sector + 1) * 512 <= stream.bytes.size(); ++sector)
    if (!stream.filler[sector] && std::equal(bytes.begin(), bytes.end(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512)))
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t run = 1u + (data[0] & 0x7f);
  std::vector<uint8_t> file(data + 1, data + size);
  if ((data[0] & 0x80) != 0 && file.size() >= cqm_header_bytes) {
    uint8_t sum = 0;
    for (size_t n = 0; n < cqm_header_bytes - 1; ++n) sum = static_cast<uint8_t>(sum + file[n]);
    file[cqm_header_bytes - 1] = static_cast<uint8_t>(-sum);
  }

  cqm_reader reader(fuzz::reader_of(file));
  uint32_t figure = 0;
  if (reader.open(&figure) != floppy_outcome::laid_out) return 0;
  const expansion stream = expand_as_libdsk(file);
  const uint32_t header_crc = file[0x5c] | file[0x5d] << 8 | file[0x5e] << 16 | uint32_t{file[0x5f]} << 24;
  check(header_crc == 0 || header_crc == stream.crc, "a CRC that does not hold is refused");
  return fuzz::test_floppy_volume(
      file, run, [](floppy_read_at read_at) { return std::make_unique<cqm_reader>(std::move(read_at)); },
      {[&stream](std::span<const uint8_t>, std::span<const uint8_t> bytes) { return a_sector_of(stream, bytes); },
       "sector bytes are the stream's"});
}
