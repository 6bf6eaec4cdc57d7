// Reads and writes on a character device that may stop taking bytes: a
// pipe whose reader has stopped reading, a printer off line, a serial line
// held by flow control.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

// Writes the whole buffer to a descriptor opened non-blocking, waiting
// while the device takes nothing, and answers as DOS function 40h:
//
//   - a write that makes no progress for stall_limit fails with a write
//     fault (1Dh), *done 0, as DOS fails a printer that does not answer;
//   - on a pipe a byte is done only when the reader has taken it: the call
//     waits until the pipe is empty, and bytes that a reader leaves behind
//     when it goes are not counted;
//   - a reader that has gone, a full disk or the file-size limit give a
//     short count with success, as a full disk does.
uint16_t write_device(int fd, std::span<const uint8_t> buffer, std::chrono::milliseconds stall_limit,
                      uint16_t* done);

// Waits until a non-blocking descriptor has something to read or is at
// its end. Reading has no bound: a device that is read waits as DOS does.
void wait_until_readable(int fd);

// Failures of a host write that DOS reports as a short count, as it
// reports a full disk.
bool is_short_write(int error);
