// Devices on the host: each opened once, without waiting, and kept open
// to the end of the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/devices.h"
#include "dos/unix/host_directory.h"
#include "dos/unix/host_file.h"

namespace {

int access_flags(dos_access access) {
  switch (access) {
    case dos_read_only: return O_RDONLY;
    case dos_write_only: return O_WRONLY | O_APPEND;
    case dos_read_write: return O_RDWR | O_APPEND;
  }
  return O_RDONLY;
}

uint16_t open_on_host(const device_paths& paths, dos_device device, dos_access access, unique_fd* opened) {
  bool given = false;
  const std::string path = device_host_path(paths, device, &given);
  int flags = access_flags(access) | O_CLOEXEC | O_NOCTTY;
  if (given && access != dos_read_only) flags |= O_CREAT;
  // Opened without waiting (a serial line without carrier, a pipe without
  // a reader), and left so: device_io.h bounds the writes.
  unique_fd fd(::open(path.c_str(), flags | O_NONBLOCK, 0666));
  if (!fd) return dos_error_from_errno(errno);
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) return dos_access_denied;
  if (S_ISREG(status.st_mode)) {
    const int status_flags = fcntl(fd.get(), F_GETFL);
    if (status_flags >= 0) fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK);
  }
  *opened = std::move(fd);
  return dos_ok;
}

}  // namespace

// Each device's host descriptor for each access mode: an empty one until
// the first open.
struct host_devices {
  std::array<std::array<unique_fd, 3>, device_count> kept;
};

device_table::device_table() : kept_(std::make_unique<host_devices>()) {}
device_table::device_table(device_paths paths) : paths_(std::move(paths)), kept_(std::make_unique<host_devices>()) {}
device_table::~device_table() = default;
device_table::device_table(device_table&&) noexcept = default;
device_table& device_table::operator=(device_table&&) noexcept = default;

void device_table::replace(device_paths paths) {
  paths_ = std::move(paths);
  *kept_ = host_devices{};
}

uint16_t open_device(device_table& devices, dos_device device, dos_access access,
                     std::unique_ptr<dos_file>* file) {
  unique_fd& kept = devices.kept().kept[device_behind(devices.paths(), device)][access];
  if (!kept) {
    if (const uint16_t error = open_on_host(devices.paths(), device, access, &kept)) return error;
  }
  // The handle owns a duplicate: its close leaves the device open.
  unique_fd fd(fcntl(kept.get(), F_DUPFD_CLOEXEC, 3));
  if (!fd) return dos_error_from_errno(errno);
  *file = host_file::device(std::move(fd), devices.stall_limit);
  return dos_ok;
}
