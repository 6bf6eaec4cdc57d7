#include "probe_buffer_size.h"

#include "support/memory.h"

// The three tables are taken first; the two buffers then share in halves
// what is left less 1 KB, at most 64000 bytes each. The sizes are written
// out here rather than taken from the expander, so that a change there
// shows.
uint16_t probe_buffer_size() {
  uint8_t* tables[] = {mem_alloc(4000), mem_alloc(36082), mem_alloc(18041)};
  const int32_t half = (static_cast<int32_t>(mem_available()) - 1024) / 2;
  for (uint8_t* table : tables) mem_free(table);
  return half < 0 || half > 64000 ? 64000 : static_cast<uint16_t>(half);
}
