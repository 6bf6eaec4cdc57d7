// The fast way's state between codes, which the fast loop (fast_way.cpp),
// its exits to the slow path (slow_path.cpp) and the output window
// (output_window.cpp) hand on to each other.
#pragma once

#include <cstdint>

#include "expand/entry_word.h"
#include "expand/expansion.h"
#include "expand/stream_format.h"

namespace lzw {

// Places count modulo 2^21. Every 2^20 bytes of output, the entries whose
// place has left out_buf and the window (the reach, at most 64000 + 2^18
// bytes) are given one just beyond the reach, so that no place ever comes
// round to look recent: the next sweep comes at most 2^20 + 2 * 64000
// bytes later, and until then every place, within reach or given one
// beyond it, stays less than the reach plus that far back, below 2^21.
inline constexpr uint32_t sweep_interval = uint32_t{1} << 20;

enum class step : uint8_t { next_code, ended, source_failed, write_failed, corrupt };

struct decoder {
  bit_input in;
  // The table. next_code is 0 while a literal is due (the code after the
  // start or a clear code), so that no code passes for a defined entry.
  uint32_t code_width = first_code_width;
  uint32_t next_code = 0;
  uint32_t widen_at = max_code_at(first_code_width);
  // The word that the next definition writes, walk_only when only the
  // walk can tell that entry. Its prefix is the code decoded last.
  entry_word old_next = walk_only;
  // The first byte of the string decoded last, for the walk when old_next
  // is walk_only (old_next holds it otherwise).
  uint8_t first_byte = 0;
  // The output: the next byte's place in out_buf, and the place in the
  // file's output of out_buf's first byte.
  uint8_t* out = nullptr;
  uint32_t origin = 0;
  // How many bytes before out_buf's first byte the window holds: the
  // blocks copied in since the table was last not full, at most its size.
  uint32_t window_reach = 0;
  uint32_t next_sweep = sweep_interval;
  step status = step::next_code;
};

}  // namespace lzw
