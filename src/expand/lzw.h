// The LZW expander: turns a compressed file's stored stream (9- to 14-bit
// codes, most significant bit first, clear code 256, end code 257; see
// docs/stream-format.md) back into its bytes. To see how, read
// plain_walk.cpp first; lzw.cpp maps the rest of the folder.
#pragma once

#include <cstdint>

#include "dos/dos.h"

enum : int16_t {
  expand_ok = 0,
  expand_read_failed = -30,
  expand_no_memory = -42,
  expand_write_failed = -54,
};

// Expands the current entry's stream, read through read_source, into the
// handle. Returns 0 or a negative result above; ends the program with
// status 1 on a string longer than the expander's stack.
int16_t lzw_expand(dos_handle handle);

// What the expander reads the stream through; the driver implements it
// (src/driver/volumes.cpp) over the entry's volume files. Reads up to
// count bytes of the current file's stored data, moving on to the next
// disk when a volume file is used up; 0xFFFF when the system's read fails.
uint16_t read_source(uint8_t* buffer, uint16_t count);
