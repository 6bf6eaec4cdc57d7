// libFuzzer target for the unsqueezer (squeezed.h), which the archive
// child runs on any file that begins 76h FFh. Over any bytes it must:
//
//   - never read or write outside its buffers (AddressSanitizer), nor give
//     more than its bound;
//   - give an expansion only when the file's own sum holds for it;
//   - give nothing but its bytes: a refusal leaves the expansion partial,
//     never taken;
//   - end, whatever the tree says (each step reads a bit of the file).
//
// Input: the squeezed file.
//
// Seeds: tests/fuzz/corpus/fuzz_squeezed (small files squeezed by libdsk's
// own squeezer, tests/archive's libdsk-squeeze: text with runs, the run
// byte alone and repeated, one byte, bytes that do not repeat).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/squeezed.h"
#include "fuzz_support.h"

namespace {

// Small enough that a run of 255 copies reaches it quickly.
constexpr size_t most_bytes = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  std::vector<uint8_t> expanded;
  const unsqueeze_outcome outcome = unsqueeze(file, most_bytes, &expanded);
  fuzz::check(expanded.size() <= most_bytes, "the expansion stays within its bound");
  if (outcome != unsqueeze_outcome::expanded) return 0;
  fuzz::check(size >= 4 && begins_as_squeezed(file), "only a squeezed file's header expands");
  uint32_t sum = 0;
  for (const uint8_t byte : expanded) sum += byte;
  fuzz::check(static_cast<uint16_t>(sum) == (data[2] | data[3] << 8), "an expansion's sum is the header's");
  return 0;
}
