// Open files on the host: a host file descriptor behind a DOS handle.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "dos/disk/disk.h"
#include "dos/unix/unique_fd.h"

// A file, pipe, terminal or other device open on the host. Regular files
// behave as DOS files; anything else, and a regular file that stands for a
// device, is a character device to DOS.
class host_file : public dos_file {
 public:
  // For standard output and standard error, gives the stdio stream that
  // writes go through (looked up at each write, since the start-up may put
  // a console stream in place), so that they keep their order with the
  // program's printf output.
  using stream_source = std::FILE* (*)();

  enum class kind : uint8_t { file_or_device, device };

  // console_bits: the IOCTL bits of a standard handle that is a terminal
  // (console input 01h, console output 02h).
  explicit host_file(unique_fd fd, kind what = kind::file_or_device, stream_source output_stream = nullptr,
                     uint16_t console_bits = 0);
  // A device opened by its DOS name, on a descriptor opened non-blocking:
  // a write that makes no progress for stall_limit fails (device_io.h).
  static std::unique_ptr<host_file> device(unique_fd fd, std::chrono::milliseconds stall_limit);
  ~host_file() override;

  uint16_t read(std::span<uint8_t> buffer, uint16_t* done) override;
  uint16_t write(std::span<const uint8_t> buffer, uint16_t* done) override;
  uint16_t seek(int32_t offset, dos_origin origin, uint32_t* position) override;
  uint16_t length(uint32_t* length) override;
  uint16_t get_datetime(uint16_t* date, uint16_t* time) override;
  uint16_t set_datetime(uint16_t date, uint16_t time) override;
  uint16_t device_info() override;
  uint16_t set_device_info(uint16_t info) override;

 private:
  uint16_t write_stream(std::span<const uint8_t> buffer, uint16_t* done);
  uint16_t set_length_to_position();
  void set_terminal_raw(bool raw);
  void flush_stream();

  unique_fd fd_;
  stream_source stream_;
  uint16_t console_bits_;
  bool regular_ = false;
  bool device_ = false;
  bool raw_ = false;
  // Set for a device opened by name: its writes are bounded.
  std::optional<std::chrono::milliseconds> stall_limit_;
  // The terminal settings from before raw mode turned output processing
  // off; put back when the handle closes, or by a fatal signal before.
  std::optional<termios> saved_terminal_;
  int terminal_record_ = -1;
};
