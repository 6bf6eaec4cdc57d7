/*
 * Carries out DOS handle calls on one host descriptor. The constructor settles by fstat whether
 * that is a regular file, which decides seeking, length, truncation and whether a read goes on to
 * the full count. Writes go through a stdio stream, through the bounded device writer or straight
 * to the descriptor. Calls that depend on position, size or time flush the stream first, so that
 * buffered output is counted. Raw mode changes the terminal itself, and the destructor undoes it.
 */
#include "dos/unix/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "dos/dos_time.h"
#include "dos/unix/device_io.h"
#include "dos/unix/fatal_signals.h"

host_file::host_file(unique_fd fd, kind what, stream_source output_stream, uint16_t console_bits)
    : fd_(std::move(fd)), stream_(output_stream), console_bits_(console_bits) {
  struct stat status;
  regular_ = fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode);
  // regular_ tells how the descriptor behaves, device_ what DOS is told; a regular file opened as
  // kind::device has both set. If fstat fails, regular_ stays false and the handle counts as a
  // device.
  device_ = what == kind::device || !regular_;
}

std::unique_ptr<host_file> host_file::device(unique_fd fd, std::chrono::milliseconds stall_limit) {
  auto file = std::make_unique<host_file>(std::move(fd), kind::device);
  // write() heeds the limit only when the descriptor is not a regular file.
  file->stall_limit_ = stall_limit;
  return file;
}

// The members are destroyed after this body, so fd_ is still there when the terminal settings are
// put back.
host_file::~host_file() { set_terminal_raw(false); }

void host_file::flush_stream() {
  if (stream_ != nullptr) std::fflush(stream_());
}

uint16_t host_file::read(std::span<uint8_t> buffer, uint16_t* done) {
  *done = 0;
  flush_stream();
  // The total is reported in 16 bits, so a buffer may hold at most 65535 bytes.
  size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t got = ::read(fd_.get(), buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR) continue;
    // A device opened non-blocking: a read waits for its bytes as ever.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && total == 0) {
      wait_until_readable(fd_.get());
      continue;
    }
    if (got < 0) {
      // An error after some bytes ends the read as a short success.
      if (total > 0) break;
      return (errno == EBADF || errno == EISDIR) ? dos_access_denied : dos_read_fault;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
    // A pipe or terminal hands over what it has; only a file reads on to
    // the count or its end.
    if (!regular_) break;
  }
  *done = static_cast<uint16_t>(total);
  return dos_ok;
}

uint16_t host_file::write(std::span<const uint8_t> buffer, uint16_t* done) {
  *done = 0;
  // A write of no bytes sets the file's length to the position: at position 100, a 500-byte file
  // is cut to 100 bytes and a 40-byte file grows to 100. On anything but a regular file it does
  // nothing.
  if (buffer.empty()) return regular_ ? set_length_to_position() : uint16_t{dos_ok};
  if (stream_ != nullptr) return write_stream(buffer, done);
  if (stall_limit_ && !regular_) return write_device(fd_.get(), buffer, *stall_limit_, done);
  size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t put = ::write(fd_.get(), buffer.data() + total, buffer.size() - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // These cases return dos_ok with a smaller count, so a caller must compare done with what it
      // asked for.
      if (total > 0 || put == 0 || is_short_write(errno)) break;
      return errno == EBADF ? dos_access_denied : dos_write_fault;
    }
    total += static_cast<size_t>(put);
  }
  *done = static_cast<uint16_t>(total);
  return dos_ok;
}

// Returns dos_ok even on failure: a failed flush shows only as a count of 0, though some of the
// bytes may have gone out.
uint16_t host_file::write_stream(std::span<const uint8_t> buffer, uint16_t* done) {
  std::FILE* stream = stream_();
  const size_t put = std::fwrite(buffer.data(), 1, buffer.size(), stream);
  // What stdio could not hand on has not been written.
  *done = std::fflush(stream) == 0 ? static_cast<uint16_t>(put) : 0;
  return dos_ok;
}

uint16_t host_file::set_length_to_position() {
  const off_t position = lseek(fd_.get(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(fd_.get(), position) != 0) return dos_access_denied;
  return dos_ok;
}

uint16_t host_file::seek(int32_t offset, dos_origin origin, uint32_t* position) {
  if (origin > dos_seek_end) return dos_invalid_function;
  if (!regular_) {
    *position = 0;
    return dos_ok;
  }
  flush_stream();
  // The base stays 0 for a seek from the start, and a failed lseek or fstat makes it -1. From the
  // end of a 100-byte file, offset -30 gives 70, while -130 gives -30 and is refused.
  int64_t base = 0;
  if (origin == dos_seek_cur) base = lseek(fd_.get(), 0, SEEK_CUR);
  if (origin == dos_seek_end) {
    struct stat status;
    base = fstat(fd_.get(), &status) == 0 ? status.st_size : -1;
  }
  if (base < 0) return dos_access_denied;
  // DOS positions are 32-bit; one before the start is refused.
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) return dos_invalid_function;
  if (lseek(fd_.get(), static_cast<off_t>(target), SEEK_SET) < 0) return dos_access_denied;
  *position = static_cast<uint32_t>(target);
  return dos_ok;
}

uint16_t host_file::length(uint32_t* length) {
  if (!regular_) {
    *length = 0;
    return dos_ok;
  }
  flush_stream();
  struct stat status;
  if (fstat(fd_.get(), &status) != 0) return dos_access_denied;
  // A host file too long for DOS to hold cannot be measured in 32 bits.
  if (status.st_size > static_cast<off_t>(UINT32_MAX)) return dos_access_denied;
  *length = static_cast<uint32_t>(status.st_size);
  return dos_ok;
}

uint16_t host_file::get_datetime(uint16_t* date, uint16_t* time) {
  flush_stream();
  struct stat status;
  if (fstat(fd_.get(), &status) != 0) return dos_invalid_handle;
  const dos_stamp stamp = host_time_to_dos_stamp(status.st_mtime);
  *date = stamp.date;
  *time = stamp.time;
  return dos_ok;
}

uint16_t host_file::set_datetime(uint16_t date, uint16_t time) {
  // A device keeps no date; its host file or node is left alone.
  if (device_) return dos_ok;
  // Bytes still buffered would otherwise be written after the stamp is set and move the time on
  // again.
  flush_stream();
  timespec times[2] = {};
  // The access time stays as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = dos_stamp_to_host_time({date, time});
  if (futimens(fd_.get(), times) != 0) return dos_access_denied;
  return dos_ok;
}

uint16_t host_file::device_info() {
  if (!device_) return 0;
  return static_cast<uint16_t>(dos_devinfo_is_device | console_bits_ | (raw_ ? dos_devinfo_raw : 0));
}

uint16_t host_file::set_device_info(uint16_t info) {
  if (!device_) return dos_invalid_function;
  raw_ = (info & dos_devinfo_raw) != 0;
  // raw_ is kept for every device, so device_info() gives the bit back even where there is no
  // terminal to switch.
  if (isatty(fd_.get())) set_terminal_raw(raw_);
  return dos_ok;
}

// Raw mode on a terminal: every byte goes out as it is (no newline
// translation), so output processing is switched off.
void host_file::set_terminal_raw(bool raw) {
  // A filled saved_terminal_ marks raw mode as on. Without this test a second request would save
  // the raw settings as the ones to put back.
  if (raw && !saved_terminal_) {
    termios settings;
    if (tcgetattr(fd_.get(), &settings) != 0) return;
    saved_terminal_ = settings;
    terminal_record_ = record_terminal_settings(fd_.get(), settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(fd_.get(), TCSADRAIN, &settings);
  } else if (!raw && saved_terminal_) {
    // TCSADRAIN lets output already written leave under the raw settings before they change. The
    // record is dropped only after that.
    tcsetattr(fd_.get(), TCSADRAIN, &*saved_terminal_);
    forget_terminal_settings(terminal_record_);
    terminal_record_ = -1;
    saved_terminal_.reset();
  }
}
