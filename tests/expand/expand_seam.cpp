#include "expand_seam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/host_memory.h"
#include "driver/restore.h"
#include "support/console.h"
#include "support/memory.h"

namespace expand_test {
namespace {

struct seam_state {
  source_plan source;
  target_plan target;
  std::mt19937 pieces_rng;
  size_t next_piece = 0;
  seam_record record;
};

seam_state& state() {
  static seam_state s;
  return s;
}

uint16_t piece_size(seam_state& s, uint16_t count) {
  if (s.source.random_seed != 0) {
    std::uniform_int_distribution<uint32_t> draw(1, s.source.random_piece_limit);
    return static_cast<uint16_t>(std::min<uint32_t>(draw(s.pieces_rng), count));
  }
  if (s.source.pieces.empty()) return count;
  const uint16_t piece = s.source.pieces[s.next_piece++ % s.source.pieces.size()];
  return std::min(piece, count);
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
  s.source = std::move(source);
  s.target = target;
  s.pieces_rng.seed(s.source.random_seed);
  s.next_piece = 0;
  s.record = seam_record{};
}

const seam_record& seam() { return state().record; }

void use_memory(uint32_t bytes) { host_memory_init(bytes); }

uint16_t probe_buffer_size() {
  uint8_t* tables[] = {mem_alloc(4000), mem_alloc(36082), mem_alloc(18041)};
  const int32_t half = (static_cast<int32_t>(mem_available()) - 1024) / 2;
  for (uint8_t* table : tables) mem_free(table);
  return half < 0 || half > 64000 ? 64000 : static_cast<uint16_t>(half);
}

}  // namespace expand_test

using expand_test::io_event;

uint16_t read_source(uint8_t* buffer, uint16_t count) {
  expand_test::seam_state& s = expand_test::state();
  const auto call = static_cast<int64_t>(s.record.reads());
  uint16_t given = 0;
  if (call == s.source.failing_read) {
    given = 0xFFFF;
  } else if (call != s.source.empty_read) {
    const uint64_t left = s.source.stream.size() - s.record.consumed;
    if (left == 0) {
      // The stream is over: a real reader would now ask for the next disk.
      ++s.record.reads_past_end;
      given = 0xFFFF;
    } else {
      given = static_cast<uint16_t>(std::min<uint64_t>(expand_test::piece_size(s, count), left));
      std::memcpy(buffer, s.source.stream.data() + s.record.consumed, given);
      s.record.consumed += given;
    }
  }
  s.record.events.push_back({io_event::read, count, given});
  ++s.record.read_calls;
  return given;
}

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  expand_test::seam_state& s = expand_test::state();
  const auto call = static_cast<int64_t>(s.record.writes());
  const uint16_t taken = call == s.target.short_write ? std::min(s.target.short_count, count) : count;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  s.record.output.insert(s.record.output.end(), bytes, bytes + taken);
  s.record.events.push_back({io_event::write, count, taken});
  ++s.record.write_calls;
  s.record.last_handle = handle;
  *done = taken;
  return dos_ok;
}

void cursor_show() { ++expand_test::state().record.cursor_shows; }

void dos_exit(uint8_t status) {
  std::fflush(stdout);
  throw expand_test::program_exit{status};
}
