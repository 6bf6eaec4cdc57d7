// libFuzzer target for lzw_expand: any stream, handed out by read_source in
// pieces whose sizes the input chooses, through buffers of any size from
// the smallest to 64000 bytes, with a failed read, an empty read or a short
// write where the input asks for one. The expander runs against test
// doubles of read_source, dos_write, cursor_show and dos_exit, and must:
//
//   - never use a byte that read_source did not give: the rest of in_buf
//     is poisoned for AddressSanitizer after every read;
//   - never write more than buffer_size at once, and always ask read_source
//     for buffer_size bytes;
//   - end by a result (0, read failed, corrupt data, no memory, write
//     failed), each only where it can arise, printing nothing and never
//     ending the program;
//   - read nothing more once a read has failed or the stream is used up;
//   - in round-trip mode (the input's data compressed by the backup-set
//     writer's encoder) give back exactly the data.
//
// Input: a 14-byte header, then the stream (or the data to compress).
//   0-1   memory: bit 15 set: 640K (64000-byte buffers); else 59328 + 16 *
//         (value % 8200) bytes, from 8-byte buffers up
//   2-9   four 16-bit piece sizes, used in turn (0: as much as asked)
//   10    low nibble: the read (from 0) that fails; high nibble: the read
//         that returns 0 (15: none)
//   11-12 bit 7 of byte 11 set: the write numbered by its low bits takes
//         only byte 12's count of bytes
//   13    bit 0: round trip; bits 1-7: a clear code every 37 * n codes
//
// Seeds: tests/fuzz/make-seeds (streams of the encoder and damaged ones).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/host_memory.h"
#include "expand/lzw.h"
#include "fuzz_support.h"
#include "lzw_encoder.h"
#include "probe_buffer_size.h"
#include "read_source_double.h"
#include "support/console.h"

namespace {

using fuzz::check;

constexpr size_t header_size = 14;

struct exit_thrown {
  int status;
};

// The target's side; read_source is the shared double
// (tests/common/read_source_double.h), whose observer checks every read.
struct seam_state {
  int short_write = -1;
  uint16_t short_count = 0;

  int writes = 0;
  uint16_t asked = 0;  // the count of every read, which must not change
  bool write_cut = false;
  int cursor_shows_before_exit = 0;
  std::vector<uint8_t> output;
} seam;

void check_read(const read_source_double::read_call& call) {
  check(!call.after_input_ended, "no read after the input has ended");
  check(call.asked > 0 && call.asked <= 64000, "a read asks for 1 to 64000 bytes");
  check(seam.asked == 0 || seam.asked == call.asked, "every read asks for buffer_size bytes");
  seam.asked = call.asked;
}

uint16_t get_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  check(handle == 7, "writes go to the handle given");
  check(!seam.write_cut, "no write after a short one");
  check(seam.asked != 0 && count <= seam.asked, "a write of at most buffer_size bytes");
  const int call = seam.writes++;
  uint16_t taken = count;
  if (call == seam.short_write && seam.short_count < count) {
    taken = seam.short_count;
    seam.write_cut = true;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  seam.output.insert(seam.output.end(), bytes, bytes + taken);
  *done = taken;
  return dos_ok;
}

void cursor_show() { ++seam.cursor_shows_before_exit; }

void dos_exit(uint8_t status) {
  std::fflush(stdout);
  throw exit_thrown{status};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < header_size) return 0;
  const uint16_t memory_choice = get_u16(data);
  const uint32_t memory = (memory_choice & 0x8000) ? 655360 : 59328 + 16 * (memory_choice % 8200u);
  const bool round_trip = (data[13] & 1) != 0;
  const std::span<const uint8_t> body(data + header_size, size - header_size);
  std::vector<uint8_t> encoded;
  if (round_trip) {
    lzw_options options;
    options.clear_every = 37u * (data[13] >> 1);
    encoded = lzw_encode(body, options);
  }

  seam = seam_state{};
  read_source_double::plan source;
  source.stream = round_trip ? std::span<const uint8_t>(encoded) : body;
  // The first read takes the second size, as the seeds were made for.
  for (int i = 0; i < 4; ++i) source.pieces.push_back(get_u16(data + 2 + 2 * ((i + 1) % 4)));
  source.failing_read = data[10] & 0x0F;
  source.empty_read = data[10] >> 4;
  source.poison_unfilled = true;
  if (data[11] & 0x80) {
    seam.short_write = data[11] & 0x7F;
    seam.short_count = data[12];
  }

  // A fresh arena only when the size changes or the last run left blocks
  // behind (it must not: an end of the program is a failure).
  static uint32_t arena_memory = 0;
  static bool arena_dirty = true;
  if (arena_dirty || memory != arena_memory) host_memory_init(memory);
  arena_memory = memory;
  const uint16_t buffer_size = probe_buffer_size();
  read_source_double::feed(std::move(source), check_read);
  fuzz::take_stdout();
  int16_t result = 0;
  bool exited = false;
  try {
    result = lzw_expand(read_source_double::source(), 7);
  } catch (const exit_thrown&) {
    exited = true;
  }
  arena_dirty = exited;
  read_source_double::release();
  const std::string printed = fuzz::take_stdout();
  const read_source_double::record& reads = read_source_double::seen();

  if (seam.asked != 0) check(seam.asked == buffer_size, "reads ask for the buffer size the memory gives");
  check(!exited, "the expander returns a result, never ends the program");
  check(printed.empty() && seam.cursor_shows_before_exit == 0, "a result, and nothing printed");
  switch (result) {
    case expand_ok:
      check(!reads.input_ended && !seam.write_cut, "success only with every read and write whole");
      if (round_trip) check(seam.output == std::vector<uint8_t>(body.begin(), body.end()), "round trip");
      break;
    case expand_read_failed:
      check(reads.input_ended, "a read failure only after one");
      break;
    case expand_corrupt:
      check(!round_trip, "the encoder's streams expand");
      break;
    case expand_no_memory:
      check(reads.reads == 0 && seam.writes == 0 && buffer_size < 64000, "no memory: nothing read or written");
      break;
    case expand_write_failed:
      check(seam.write_cut, "a write failure only after a short write");
      break;
    default:
      check(false, "a known result");
  }
  if (round_trip && !reads.input_ended && !seam.write_cut && result != expand_no_memory)
    check(result == expand_ok, "the encoder's streams expand");
  return 0;
}
