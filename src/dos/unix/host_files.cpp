// The layer's own host files and folders (dos/host_files.h), on POSIX: the
// tag files of a bag, written whole under a temporary name and renamed.
#include "dos/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "dos/unix/fatal_signals.h"
#include "dos/unix/host_create.h"
#include "dos/unix/media.h"
#include "dos/unix/unique_fd.h"

namespace {

// Takes the error by value, so errno is read before the text is looked up, and returns false so
// that callers can fail in one statement.
bool fail_with(int error, std::string* why) {
  *why = host_error_text(error);
  return false;
}

// A write may take only part of the bytes, so the rest is offered again. A result of 0 counts as
// failure, or the loop might never end.
bool write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

// Uses lstat, so a link is reported as a link even when its target is gone. Any lstat failure, not
// just an absent name, comes back as missing.
host_entry_kind host_entry_kind_at(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return host_entry_kind::missing;
  if (S_ISREG(status.st_mode)) return host_entry_kind::file;
  if (S_ISDIR(status.st_mode)) return host_entry_kind::folder;
  if (S_ISLNK(status.st_mode)) return host_entry_kind::link;
  return host_entry_kind::other;
}

// Unlike host_entry_kind_at, this follows links: a link to a folder counts as a folder.
bool host_is_folder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool host_folder_names(const std::string& path, std::vector<std::string>* names, std::string* why) {
  names->clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
  if (!folder) return fail_with(errno, why);
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be 0 beforehand.
  errno = 0;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  if (errno != 0) return fail_with(errno, why);
  return true;
}

bool host_make_folder(const std::string& path, std::string* why) {
  if (mkdir(path.c_str(), 0777) != 0) return fail_with(errno, why);
  return true;
}

// The contents reach take piece by piece, so a read error can come after earlier pieces were
// handed over; on false the caller must discard what it built from them.
bool host_read_file(const std::string& path, const std::function<void(std::span<const uint8_t>)>& take,
                    std::string* why) {
  // O_NOFOLLOW refuses a link as the last name. O_NONBLOCK keeps the open of a pipe without a
  // writer from waiting, so the check below can refuse it.
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail_with(errno, why);
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return fail_with(errno, why);
  if (!S_ISREG(status.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  // A reader's stream buffer's worth at a time: big enough that the
  // hasher, not the calls, sets the pace.
  std::vector<uint8_t> buffer(256 * 1024);
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_with(errno, why);
    if (got == 0) return true;
    take(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
  }
}

bool host_write_file(const std::string& path, std::string_view contents, std::string* why) {
  made_beside made;
  if (make_beside(path, 0666, &made) != 0) return fail_with(errno == 0 ? EEXIST : errno, why);
  // The bytes are synced before the rename, so the name is not switched to contents that failed to
  // reach the disk.
  const bool written = write_all(made.fd.get(), contents) && fsync(made.fd.get()) == 0;
  // Each errno is saved at once because the later calls may overwrite it; it is used only if its
  // own step failed.
  const int write_error = errno;
  const bool renamed = written && ::rename(made.temporary_path.c_str(), path.c_str()) == 0;
  const int rename_error = errno;
  if (!renamed) unlink(made.temporary_path.c_str());
  // The token is given up only after the rename or the unlink has dealt with the temporary name.
  forget_unfinished_file(made.unfinished_token);
  if (!written) return fail_with(write_error == 0 ? EIO : write_error, why);
  if (!renamed) return fail_with(rename_error, why);
  return true;
}
