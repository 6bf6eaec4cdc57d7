// A plain second expander, step for step as docs/stream-format.md
// ("Decoding, step by step") gives the decoding, kept to hold lzw_expand to
// it. It reads through the read_source double and writes through
// dos_write like lzw_expand, but takes its buffer size from the caller.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace expand_test {

struct reference_outcome {
  int16_t result;        // as lzw_expand returns it
  bool string_too_long;  // stopped at a string longer than the stack
  bool operator==(const reference_outcome&) const = default;
};

reference_outcome reference_expand(dos_handle handle, uint16_t buffer_size);

}  // namespace expand_test
