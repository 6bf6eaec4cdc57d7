#include "expand_seam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/host_memory.h"
#include "support/console.h"

namespace expand_test {
namespace {

struct seam_state {
  std::vector<uint8_t> stream;  // what the source double hands out
  target_plan target;
  seam_record record;
};

seam_state& state() {
  static seam_state s;
  return s;
}

// Every read goes into the one log with the writes.
void log_read(const read_source_double::read_call& call) {
  seam_state& s = state();
  s.record.events.push_back({io_event::read, call.asked, call.given});
  ++s.record.read_calls;
  s.record.consumed = read_source_double::seen().consumed;
  s.record.reads_past_end = read_source_double::seen().reads_past_end;
}

}  // namespace

std::vector<uint16_t> seam_record::write_sizes() const {
  std::vector<uint16_t> sizes;
  for (const io_event& e : events)
    if (e.kind == io_event::write) sizes.push_back(e.given);
  return sizes;
}

void reset_seam(source_plan source, target_plan target) {
  seam_state& s = state();
  // The bytes move out first; the later move into the base plan slices off the derived part.
  s.stream = std::move(source.bytes);
  s.target = target;
  s.record = seam_record{};
  read_source_double::plan reads = std::move(source);
  reads.stream = s.stream;
  read_source_double::feed(std::move(reads), log_read);
}

const seam_record& seam() { return state().record; }

void use_memory(uint32_t bytes) { host_memory_init(bytes); }

}  // namespace expand_test

using expand_test::io_event;

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  expand_test::seam_state& s = expand_test::state();
  const auto call = static_cast<int64_t>(s.record.writes());
  // The index counts from 0 because write_calls rises only below; the default -1 never matches.
  // With short_write 2 and short_count 3, the third write of 10 bytes takes 3, but one of 2 bytes
  // takes 2.
  const uint16_t taken = call == s.target.short_write ? std::min(s.target.short_count, count) : count;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  s.record.output.insert(s.record.output.end(), bytes, bytes + taken);
  s.record.events.push_back({io_event::write, count, taken});
  ++s.record.write_calls;
  s.record.last_handle = handle;
  *done = taken;
  // A short write still reports success, so only *done reveals it.
  return dos_ok;
}

void cursor_show() { ++expand_test::state().record.cursor_shows; }

void dos_exit(uint8_t status) {
  std::fflush(stdout);
  // Throwing keeps control from returning to the caller, which does not expect to go on after an
  // exit.
  throw expand_test::program_exit{status};
}
