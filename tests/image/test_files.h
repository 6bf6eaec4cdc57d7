// What the image suites put on their disks and read back: the bytes of a
// file made from a seed, and a file read whole through the DOS API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

// size bytes that differ with seed, the same on every machine.
inline std::string pattern_text(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

// The file at a DOS path, read in reads of piece bytes until one comes up
// short or fails; *status is the last call's result.
inline std::string read_dos_file(const char* path, uint16_t piece, uint16_t* status) {
  dos_handle handle = dos_no_handle;
  *status = dos_open(path, dos_read_only, &handle);
  std::string content;
  if (*status != dos_ok) return content;
  std::vector<char> buffer(piece);
  uint16_t done = 0;
  do {
    *status = dos_read(handle, buffer.data(), piece, &done);
    content.append(buffer.data(), done);
  } while (*status == dos_ok && done == piece);
  dos_close(handle);
  return content;
}
