#include "dos/unix/host_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/unix/host_directory.h"

namespace {

constexpr int common_flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

uint16_t make_new_file(const std::string& path, bool read_only, opened_for_create* opened) {
  // The handle writes even when the new file is made read-only, as on DOS.
  const mode_t mode = read_only ? 0444 : 0666;
  unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | common_flags, mode));
  struct stat status;
  if (!fd || fstat(fd.get(), &status) != 0) return dos_error_from_errno(errno);
  opened->fd = std::move(fd);
  opened->identity = identity_from(status);
  opened->made_new = true;
  return dos_ok;
}

uint16_t replace_entry(const std::string& path, bool read_only, opened_for_create* opened) {
  if (unlink(path.c_str()) != 0) return dos_error_from_errno(errno);
  return make_new_file(path, read_only, opened);
}

}  // namespace

uint16_t open_to_create(const std::string& path, bool read_only, opened_for_create* opened) {
  // O_NONBLOCK: a pipe put at the name meanwhile must not hang the open;
  // it is refused below like any entry that is not a regular file.
  unique_fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | common_flags));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT) return make_new_file(path, read_only, opened);
    const std::optional<host_entry> entry = entry_at(path);
    if (entry && entry->what == host_entry::kind::link) return replace_entry(path, read_only, opened);
    return dos_error_from_errno(error);
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return dos_access_denied;
  if (status.st_nlink > 1) {
    fd = unique_fd();
    return replace_entry(path, read_only, opened);
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return dos_access_denied;
  opened->fd = std::move(fd);
  opened->identity = identity_from(status);
  opened->made_new = false;
  return dos_ok;
}

uint16_t cut_to_length_zero(const unique_fd& fd) {
  if (ftruncate(fd.get(), 0) != 0) return dos_error_from_errno(errno);
  return dos_ok;
}

uint16_t open_own_file_for_writing(const std::string& path, int flags, unique_fd* fd) {
  unique_fd opened(::open(path.c_str(), flags | O_NONBLOCK | common_flags));
  if (!opened) {
    const std::optional<host_entry> entry = entry_at(path);
    return entry && entry->what == host_entry::kind::link ? uint16_t{dos_access_denied} : dos_error_from_errno(errno);
  }
  struct stat status;
  if (fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) return dos_access_denied;
  const int status_flags = fcntl(opened.get(), F_GETFL);
  if (status_flags < 0 || fcntl(opened.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return dos_access_denied;
  *fd = std::move(opened);
  return dos_ok;
}

uint16_t remove_entry(const std::string& path) {
  if (unlink(path.c_str()) != 0) return dos_error_from_errno(errno);
  return dos_ok;
}
