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
  expand_corrupt = -66,
  expand_no_memory = -42,
  expand_write_failed = -54,
};

// What the expander reads the stream through: the driver's reader over
// the entry's volume files (src/driver/volumes.cpp), or a test's double.
// read takes up to count bytes of the current file's stored data, never
// more than its stored size in all, moving on to the next disk when a
// volume file is used up; 0xFFFF when it cannot (the reader keeps why).
class stream_source {
 public:
  virtual uint16_t read(uint8_t* buffer, uint16_t count) = 0;

 protected:
  ~stream_source() = default;
};

// Expands the current entry's stream, read through source, into the
// handle. Returns 0 or a negative result above: expand_corrupt for a string
// longer than the expander's stack. On a failure of the stream (a read, a
// string) what was expanded before it is written first. At the end code
// *unused_input, when given, is the number of bytes read through source
// that lie wholly after the end code's bits. *written, when given, is set
// on every return to the bytes that the handle took (a device keeps them
// whatever becomes of the file).
int16_t lzw_expand(stream_source& source, dos_handle handle, uint32_t* unused_input = nullptr,
                   uint32_t* written = nullptr);
