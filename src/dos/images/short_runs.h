// The runs of the packed formats (CopyQM's blocks, QRST's pairs) are
// mostly a few bytes long, where a call to copy or fill them costs more
// than the bytes. Where the output has room (to_room bytes from `to` on),
// and for a copy the input too, sixteen bytes are moved at once: the bytes
// past the run's end are written over by what comes after it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr size_t floppy_short_run = 16;

inline void put_copied(uint8_t* to, size_t to_room, const uint8_t* from, size_t from_room, size_t count) {
  if (count <= floppy_short_run && to_room >= floppy_short_run && from_room >= floppy_short_run)
    std::memcpy(to, from, floppy_short_run);
  else
    std::copy_n(from, count, to);
}

inline void put_repeated(uint8_t* to, size_t to_room, size_t count, uint8_t byte) {
  if (count <= floppy_short_run && to_room >= floppy_short_run) {
    std::array<uint8_t, floppy_short_run> run;
    run.fill(byte);
    std::memcpy(to, run.data(), floppy_short_run);
  } else {
    std::fill_n(to, count, byte);
  }
}
