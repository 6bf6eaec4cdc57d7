// The LZW expander: 9- to 14-bit codes, most significant bit first,
// clear code 256, end code 257.
#pragma once

#include <cstdint>

#include "dos/dos.h"

enum : int16_t {
  expand_ok = 0,
  expand_read_failed = -30,
  expand_corrupt = -66,
  expand_no_memory = -42,
  expand_write_failed = -54,
};

// Expands the current entry's stream, read through read_source, into the
// handle. Returns 0 or a negative result above: expand_corrupt for a string
// longer than the expander's stack. On a failure of the stream (a read, a
// string) what was expanded before it is written first. At the end code
// *unused_input, when given, is the number of bytes read through
// read_source that lie wholly after the end code's bits.
int16_t lzw_expand(dos_handle handle, uint32_t* unused_input = nullptr);
