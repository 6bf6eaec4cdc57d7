// What the expander meets on its way out, played by the tests: the source
// (the shared double) feeds a stream in chosen pieces, dos_write takes the
// output, and cursor_show and dos_exit are recorded. Every read and write
// goes into one log, in the order they happen, so that two expanders can be
// compared call by call.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "probe_buffer_size.h"
#include "read_source_double.h"

namespace expand_test {

struct io_event {
  enum kind_type : uint8_t { read, write } kind;
  uint16_t asked;  // the count passed
  uint16_t given;  // what the call returned or wrote
  bool operator==(const io_event&) const = default;
};

// How the source hands out the stream: the shared double's plan
// (tests/common/read_source_double.h), with the stream kept here.
struct source_plan : read_source_double::plan {
  std::vector<uint8_t> bytes;
};

inline source_plan in_pieces(std::vector<uint8_t> stream, std::vector<uint16_t> pieces = {}) {
  source_plan plan;
  plan.bytes = std::move(stream);
  plan.pieces = std::move(pieces);
  return plan;
}

// How dos_write takes the output.
struct target_plan {
  int64_t short_write = -1;  // this write (from 0) takes only short_count bytes
  uint16_t short_count = 0;
};

inline target_plan short_write_at(int64_t write, uint16_t taken) {
  target_plan plan;
  plan.short_write = write;
  plan.short_count = taken;
  return plan;
}

// Thrown by dos_exit so that a test sees the end of the program.
struct program_exit {
  int status;
};

struct seam_record {
  std::vector<io_event> events;
  std::vector<uint8_t> output;    // every byte written, in order
  uint64_t consumed = 0;          // stream bytes handed out
  uint64_t reads_past_end = 0;    // calls made when the stream had no byte left
  uint32_t cursor_shows = 0;
  dos_handle last_handle = dos_no_handle;
  size_t read_calls = 0;
  size_t write_calls = 0;
  size_t reads() const { return read_calls; }
  size_t writes() const { return write_calls; }
  std::vector<uint16_t> write_sizes() const;
};

// Starts afresh: the plans given, an empty record.
void reset_seam(source_plan source, target_plan target = {});
const seam_record& seam();

// Fills the arena that the guarded blocks come from. The buffer_size that
// the expander will choose in it is probe_buffer_size()
// (tests/common/probe_buffer_size.h).
void use_memory(uint32_t bytes);

}  // namespace expand_test
