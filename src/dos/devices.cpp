#include "dos/devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/host_directory.h"
#include "dos/host_file.h"

namespace {

constexpr std::array<std::string_view, device_count> device_names = {
    "PRN", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4",
};

constexpr std::array<std::string_view, device_count> default_paths = {
    "/dev/lp0", "/dev/lp0", "/dev/lp1", "/dev/lp2", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3",
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

int access_flags(dos_access access) {
  switch (access) {
    case dos_read_only: return O_RDONLY;
    case dos_write_only: return O_WRONLY | O_APPEND;
    case dos_read_write: return O_RDWR | O_APPEND;
  }
  return O_RDONLY;
}

// PRN without a path of its own is LPT1, and shares its host descriptor.
dos_device device_behind(const device_paths& paths, dos_device device) {
  return device == device_prn && paths[device_prn].empty() ? device_lpt1 : device;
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

dos_device device_for_name(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  for (size_t i = 0; i < device_names.size(); ++i) {
    if (equal_ignoring_case(name, device_names[i])) return static_cast<dos_device>(i);
  }
  return device_count;
}

std::string device_host_path(const device_paths& paths, dos_device device, bool* given) {
  device = device_behind(paths, device);
  *given = !paths[device].empty();
  return *given ? paths[device] : std::string(default_paths[device]);
}

void device_table::replace(device_paths paths) {
  paths_ = std::move(paths);
  for (auto& modes : kept_) {
    for (unique_fd& fd : modes) fd = unique_fd();
  }
}

uint16_t open_device(device_table& devices, dos_device device, dos_access access,
                     std::unique_ptr<dos_file>* file) {
  unique_fd& kept = devices.kept(device_behind(devices.paths(), device), access);
  if (!kept) {
    if (const uint16_t error = open_on_host(devices.paths(), device, access, &kept)) return error;
  }
  // The handle owns a duplicate: its close leaves the device open.
  unique_fd fd(fcntl(kept.get(), F_DUPFD_CLOEXEC, 3));
  if (!fd) return dos_error_from_errno(errno);
  *file = host_file::device(std::move(fd), devices.stall_limit);
  return dos_ok;
}
