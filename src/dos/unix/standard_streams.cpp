// The standard DOS handles on the host's standard descriptors
// (open_standard_handles, machine.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "dos/machine.h"
#include "dos/unix/host_file.h"

namespace {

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
