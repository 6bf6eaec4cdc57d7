// Where the fast way leaves off: one code at a time, with the fast way's
// table words (slow_path.cpp).
#pragma once

#include <cstdint>

#include "expand/decoder.h"
#include "expand/expansion.h"

namespace lzw {

// Decodes the code at the top of the bit buffer (which holds 25 bits or
// more): the end code, the literal after the start or a clear code, the
// clear code, a code above next_code, a string that only the walk can
// tell, a string that does not fit in what is left of out_buf or is longer
// than the fast way takes. Sets d.status when the expansion ends.
void slow_code(const expansion& ex, decoder& d, uint32_t code);

}  // namespace lzw
