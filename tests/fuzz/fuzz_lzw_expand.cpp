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
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host_memory.h"
#include "driver/restore.h"
#include "expand/lzw.h"
#include "fuzz_support.h"
#include "lzw_encoder.h"
#include "support/console.h"
#include "support/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HAS_ASAN 1
#endif
#endif
#ifdef FUZZ_HAS_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace {

using fuzz::check;

constexpr size_t header_size = 14;
constexpr uint16_t failed_read = 0xFFFF;

struct exit_thrown {
  int status;
};

struct seam_state {
  std::span<const uint8_t> stream;
  uint16_t pieces[4] = {};
  int failing_read = 15;
  int empty_read = 15;
  int short_write = -1;
  uint16_t short_count = 0;

  size_t consumed = 0;
  int reads = 0;
  int writes = 0;
  uint16_t asked = 0;         // the count of every read, which must not change
  bool input_ended = false;   // a read failed, gave nothing or found the stream used up
  bool write_cut = false;
  int cursor_shows_before_exit = 0;
  std::vector<uint8_t> output;
  uint8_t* poisoned = nullptr;
  size_t poisoned_size = 0;
} seam;

void unpoison() {
  if (seam.poisoned != nullptr) ASAN_UNPOISON_MEMORY_REGION(seam.poisoned, seam.poisoned_size);
  seam.poisoned = nullptr;
}

uint16_t piece_for(uint16_t count) {
  const uint16_t piece = seam.pieces[seam.reads % 4];
  return piece == 0 || piece > count ? count : piece;
}

uint16_t get_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The buffer size that lzw_expand will choose in the arena as it is now.
uint16_t probe_buffer_size() {
  uint8_t* tables[] = {mem_alloc(4000), mem_alloc(36082), mem_alloc(18041)};
  const int32_t half = (static_cast<int32_t>(mem_available()) - 1024) / 2;
  for (uint8_t* table : tables) mem_free(table);
  return half < 0 || half > 64000 ? 64000 : static_cast<uint16_t>(half);
}

}  // namespace

uint16_t read_source(uint8_t* buffer, uint16_t count) {
  unpoison();
  check(!seam.input_ended, "no read after the input has ended");
  check(count > 0 && count <= 64000, "a read asks for 1 to 64000 bytes");
  check(seam.asked == 0 || seam.asked == count, "every read asks for buffer_size bytes");
  seam.asked = count;
  const int call = seam.reads++;
  uint16_t given = 0;
  if (call == seam.failing_read) {
    given = failed_read;
  } else if (call != seam.empty_read) {
    const size_t left = seam.stream.size() - seam.consumed;
    // A stream used up: the real reader would ask for a disk beyond the
    // last one, and the user could only cancel.
    if (left == 0) {
      given = failed_read;
    } else {
      given = static_cast<uint16_t>(std::min<size_t>(piece_for(count), left));
      std::memcpy(buffer, seam.stream.data() + seam.consumed, given);
      seam.consumed += given;
    }
  }
  if (given == failed_read || given == 0) seam.input_ended = true;
  const uint16_t valid = given == failed_read ? 0 : given;
  seam.poisoned = buffer + valid;
  seam.poisoned_size = count - valid;
  ASAN_POISON_MEMORY_REGION(seam.poisoned, seam.poisoned_size);
  return given;
}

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
  seam.stream = round_trip ? std::span<const uint8_t>(encoded) : body;
  for (int i = 0; i < 4; ++i) seam.pieces[i] = get_u16(data + 2 + 2 * i);
  seam.failing_read = data[10] & 0x0F;
  seam.empty_read = data[10] >> 4;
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
  fuzz::take_stdout();
  int16_t result = 0;
  bool exited = false;
  try {
    result = lzw_expand(7);
  } catch (const exit_thrown&) {
    exited = true;
  }
  arena_dirty = exited;
  unpoison();
  const std::string printed = fuzz::take_stdout();

  if (seam.asked != 0) check(seam.asked == buffer_size, "reads ask for the buffer size the memory gives");
  check(!exited, "the expander returns a result, never ends the program");
  check(printed.empty() && seam.cursor_shows_before_exit == 0, "a result, and nothing printed");
  switch (result) {
    case expand_ok:
      check(!seam.input_ended && !seam.write_cut, "success only with every read and write whole");
      if (round_trip) check(seam.output == std::vector<uint8_t>(body.begin(), body.end()), "round trip");
      break;
    case expand_read_failed:
      check(seam.input_ended, "a read failure only after one");
      break;
    case expand_corrupt:
      check(!round_trip, "the encoder's streams expand");
      break;
    case expand_no_memory:
      check(seam.reads == 0 && seam.writes == 0 && buffer_size < 64000, "no memory: nothing read or written");
      break;
    case expand_write_failed:
      check(seam.write_cut, "a write failure only after a short write");
      break;
    default:
      check(false, "a known result");
  }
  if (round_trip && !seam.input_ended && !seam.write_cut && result != expand_no_memory)
    check(result == expand_ok, "the encoder's streams expand");
  return 0;
}
