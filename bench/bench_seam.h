// The expander's surroundings for measurements: the read_source double
// hands out a stream held in memory, dos_write copies the output into
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bench {

// The stream that the double hands out from its start, and where the
// output goes (it must have room for all of it).
void feed(std::span<const uint8_t> stream, std::vector<uint8_t>& output);
// The same stream, the output only counted, as a write to /dev/null is.
void feed_to_sink(std::span<const uint8_t> stream);
size_t output_size();

}  // namespace bench
