#include "dos/unix/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dos/machine.h"
#include "dos/unix/host_file.h"

namespace {

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A standard handle owns a duplicate of the host descriptor, so that
// closing it never closes the process's own standard stream.
void open_standard_handle(host_machine& m, dos_handle handle, int host_fd, host_file::stream_source stream,
                          uint16_t console_bit) {
  unique_fd fd(fcntl(host_fd, F_DUPFD_CLOEXEC, 3));
  if (!fd) return;
  const uint16_t bits = isatty(fd.get()) ? console_bit : 0;
  open_handle& slot = m.handles[handle];
  slot.file = std::make_unique<host_file>(std::move(fd), host_file::kind::file_or_device, stream, bits);
  slot.drive = m.current_drive;
}

}  // namespace

void open_standard_handles(host_machine& m) {
  open_standard_handle(m, 0, STDIN_FILENO, nullptr, 0x01);
  open_standard_handle(m, 1, STDOUT_FILENO, [] { return stdout; }, 0x02);
  open_standard_handle(m, 2, STDERR_FILENO, [] { return stderr; }, 0x02);
}

bool open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_closed(fd)) continue;
    // The ones below are open, so open gives fd itself; dup2 is for a
    // descriptor that another thread might have taken in between.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}
