/*
 * Puts memory behind the DOS calls used while a stream is expanded. A feed function loads the
 * read_source double and resets one shared record; dos_write then copies or counts each block
 * through that record, and output_size reads the total back. A feed must come before each
 * expansion, or the count and the write position carry on from the last one.
 */
#include "bench_seam.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "read_source_double.h"
#include "support/console.h"

namespace bench {
namespace {

// Where the output goes; the stream comes from the tests' read_source
// double.
struct seam_state {
  std::vector<uint8_t>* output = nullptr;
  size_t written = 0;
};

seam_state seam;

read_source_double::plan whole_reads_of(std::span<const uint8_t> stream) {
  read_source_double::plan source;
  source.stream = stream;
  return source;
}

}  // namespace

void feed(std::span<const uint8_t> stream, std::vector<uint8_t>& output) {
  read_source_double::feed(whole_reads_of(stream));
  seam = seam_state{&output, 0};
}

void feed_to_sink(std::span<const uint8_t> stream) {
  read_source_double::feed(whole_reads_of(stream));
  seam = seam_state{nullptr, 0};
}

size_t output_size() { return seam.written; }

}  // namespace bench

uint16_t dos_write(dos_handle, const void* buffer, uint16_t count, uint16_t* done) {
  bench::seam_state& s = bench::seam;
  size_t taken = count;
  if (s.output != nullptr) {
    // Room left bounds the copy: with 100 bytes left and a count of 512, 100 are taken and
    // reported in *done, still with dos_ok.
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
