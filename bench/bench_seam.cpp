#include "bench_seam.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/restore.h"
#include "support/console.h"

namespace bench {
namespace {

struct seam_state {
  std::span<const uint8_t> stream;
  size_t consumed = 0;
  std::vector<uint8_t>* output = nullptr;
  size_t written = 0;
};

seam_state seam;

}  // namespace

void feed(std::span<const uint8_t> stream, std::vector<uint8_t>& output) {
  seam = seam_state{stream, 0, &output, 0};
}

void feed_to_sink(std::span<const uint8_t> stream) { seam = seam_state{stream, 0, nullptr, 0}; }

size_t output_size() { return seam.written; }

}  // namespace bench

uint16_t read_source(uint8_t* buffer, uint16_t count) {
  bench::seam_state& s = bench::seam;
  const size_t given = std::min<size_t>(count, s.stream.size() - s.consumed);
  if (given == 0) return 0xFFFF;
  std::memcpy(buffer, s.stream.data() + s.consumed, given);
  s.consumed += given;
  return static_cast<uint16_t>(given);
}

uint16_t dos_write(dos_handle, const void* buffer, uint16_t count, uint16_t* done) {
  bench::seam_state& s = bench::seam;
  size_t taken = count;
  if (s.output != nullptr) {
    taken = std::min<size_t>(count, s.output->size() - s.written);
    std::memcpy(s.output->data() + s.written, buffer, taken);
  }
  s.written += taken;
  *done = static_cast<uint16_t>(taken);
  return dos_ok;
}

void cursor_show() {}

void dos_exit(uint8_t status) {
  std::fflush(stdout);
  std::exit(status);
}
