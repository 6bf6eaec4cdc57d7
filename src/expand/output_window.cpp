// The fast way's block writes: out_buf to the target, into the window, and
// the sweep that keeps places from coming round (output_window.h).
#include "expand/output_window.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lzw {
namespace {

// Gives every entry whose place has left out_buf and the window one just
// beyond their reach. Entries from next_code on are not swept: none is read
// before its definition writes it whole.
void sweep_places(const expansion& ex, decoder& d) {
  const uint32_t now = place_now(d, ex.out_buf);
  const uint32_t reach = ex.buffer_size + ex.window_size;
  auto swept = [&](entry_word e) {
    const uint32_t back = (now - entry_place(e)) & place_mask;
    return entry_length(e) > 2 && back > reach ? placed_at(e, now - (reach + 1)) : e;
  };
  for (uint32_t code = first_free_code; code < d.next_code; ++code) ex.entries[code] = swept(ex.entries[code]);
  d.old_next = swept(d.old_next);
}

// Copies the full out_buf into the window at its place, in two pieces
// where the ring comes round.
void keep_in_window(const expansion& ex, uint32_t origin) {
  const uint32_t at = origin & (ex.window_size - 1);
  const uint32_t first_piece = std::min(uint32_t{ex.buffer_size}, ex.window_size - at);
  std::memcpy(ex.window + at, ex.out_buf, first_piece);
  std::memcpy(ex.window, ex.out_buf + first_piece, ex.buffer_size - first_piece);
}

}  // namespace

void write_full_block(const expansion& ex, decoder& d) {
  if (!write_out(ex, ex.buffer_size)) d.status = step::write_failed;
  if (ex.window != nullptr && d.next_code == table_entries) {
    keep_in_window(ex, d.origin);
    d.window_reach = std::min(d.window_reach + ex.buffer_size, ex.window_size);
  } else {
    d.window_reach = 0;
  }
  d.out = ex.out_buf;
  d.origin += ex.buffer_size;
  if (static_cast<int32_t>(d.origin - d.next_sweep) >= 0) {
    sweep_places(ex, d);
    d.next_sweep += sweep_interval;
  }
}

void put_out(const expansion& ex, decoder& d, const uint8_t* bytes, uint32_t length) {
  uint8_t* const out_end = ex.out_buf + ex.buffer_size;
  while (length > 0 && d.status == step::next_code) {
    const uint32_t piece = std::min(length, static_cast<uint32_t>(out_end - d.out));
    std::memcpy(d.out, bytes, piece);
    d.out += piece;
    bytes += piece;
    length -= piece;
    if (d.out == out_end) write_full_block(ex, d);
  }
}

}  // namespace lzw
