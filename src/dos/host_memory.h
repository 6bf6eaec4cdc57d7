// Conventional memory of the machine that the layer plays.
#pragma once

#include <cstdint>

// Sets up a fresh arena of conventional memory: bytes rounded down to whole
// paragraphs (at least one, the first memory control block), all of it one
// free chain of memory control blocks. Every block handed out before is
// gone. Without a call the arena is 655360 bytes (640 KiB), made on the
// first memory service.
void host_memory_init(uint32_t bytes);
