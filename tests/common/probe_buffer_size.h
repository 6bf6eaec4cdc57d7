// The buffer size that lzw_expand will choose in the conventional-memory
// arena as it is now, worked out by the tests on their own: for the
// expander's tests (tests/expand) and its fuzz target (tests/fuzz), which
// check every read and write against it.
#pragma once

#include <cstdint>

uint16_t probe_buffer_size();
