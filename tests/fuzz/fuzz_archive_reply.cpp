// libFuzzer target for the parent's side of an archive image's decoding:
// the reply of the child that runs libdsk, which a damaged image may have
// taken over, so any bytes at all, fed to archive_reply_decoder in chunks
// whose sizes the input chooses. The decoder must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor hold
//     more than a 6144-sector floppy's bytes;
//   - give a decoded image only for a whole reply from a child that ended
//     well: one flag per 512-byte sector, 1 to 6144 sectors, and a format
//     name from the table;
//   - refuse in words that name the image ("a ..." or "an ..."), and give
//     no sectors then;
//   - come to the same outcome however the bytes were split.
//
// Input: byte 0 bit 0 says whether the child ended well (exit status 0),
// bits 1-7 seed the chunk sizes; the rest is the reply.
//
// Seeds: tests/fuzz/corpus/fuzz_archive_reply (a raw answer, a refusal, two
// sectors with one flagged, garbage).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dos/images/archive_formats.h"
#include "dos/images/archive_reply.h"
#include "fuzz_support.h"

namespace {

using fuzz::check;

struct outcome {
  archive_result result;
  archive_image image;
  std::string why;
};

// A file that begins as an ImageDisk image does, for naming a reply that
// names nothing.
constexpr uint8_t leading[] = {'I', 'M', 'D', ' ', '1', '.', '1', '8'};

outcome decode(std::span<const uint8_t> reply, bool good_end, uint32_t chunk_seed) {
  archive_reply_decoder decoder;
  uint32_t state = chunk_seed * 2654435761u + 1;
  size_t at = 0;
  while (at < reply.size()) {
    state = state * 1103515245u + 12345u;
    // Chunks from one byte to more than a sector, as a pipe may give them.
    const size_t sizes[] = {1, 2, 5, 511, 512, 513, 4096, 65536};
    const size_t chunk = chunk_seed == 0 ? reply.size() : std::min(sizes[(state >> 16) % 8], reply.size() - at);
    if (!decoder.feed(reply.subspan(at, chunk))) break;
    at += chunk;
  }
  outcome out{};
  out.result = decoder.finish(good_end, leading, &out.image, &out.why);
  return out;
}

void check_outcome(const outcome& out, bool good_end) {
  switch (out.result) {
    case archive_result::decoded:
      check(good_end, "decoded from a child that did not end well");
      check(!out.image.unreadable.empty() && out.image.unreadable.size() <= max_archive_sectors,
            "decoded sector count out of bounds");
      check(out.image.sectors.size() == out.image.unreadable.size() * dos_sector_bytes,
            "sectors and flags disagree");
      check(!out.image.format.empty(), "decoded without a format");
      check(out.why.empty(), "decoded with a reason");
      break;
    case archive_result::refused:
      check(out.why.starts_with("a ") || out.why.starts_with("an "), "refusal that names no image");
      check(out.image.sectors.empty() && out.image.unreadable.empty(), "refusal with sectors");
      break;
    case archive_result::not_archive:
      check(good_end, "raw from a child that did not end well");
      check(out.why.empty() && out.image.sectors.empty(), "raw with a reason or sectors");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool good_end = (data[0] & 1) != 0;
  const std::span<const uint8_t> reply(data + 1, size - 1);
  const outcome split = decode(reply, good_end, data[0] >> 1);
  check_outcome(split, good_end);
  const outcome whole = decode(reply, good_end, 0);
  check(split.result == whole.result && split.why == whole.why && split.image.format == whole.image.format &&
            split.image.sectors == whole.image.sectors && split.image.unreadable == whole.image.unreadable,
        "the outcome depends on how the reply was split");
  return 0;
}
