/*
 * Makes a new host file under a temporary name in the target's own directory and gives it the
 * target's name by a rename when its handle is closed. make_beside creates and records the file,
 * and its result is moved into a host_new_file, which ends once: by a close, or by abandon, which
 * the destructor also calls. done_ marks that end, and both routes take the object out of the
 * shared list of files being made. Opening an existing file for writing and removing an entry
 * stand apart from this path.
 */
#include "dos/unix/host_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "dos/dos.h"
#include "dos/unix/fatal_signals.h"
#include "dos/unix/host_errno.h"

namespace {

constexpr int common_flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
// The longest name a host directory entry may have.
constexpr size_t most_name_bytes = 255;
// Temporary names tried before the create gives up: each one taken is a
// file that an earlier run left, or someone else's.
constexpr int most_attempts = 100;

// A name cut to fit is cut before a byte that begins a character, so that
// a UTF-8 name stays UTF-8.
size_t cut_before_character(std::string_view name, size_t room) {
  // The caller passes a room smaller than the name, so name[cut] is in range. With room 247 and a
  // three-byte character starting at byte 246, the cut steps back to 246 and the character is
  // dropped whole.
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string temporary_name_for(const std::string& path, int attempt) {
  const std::string suffix = attempt == 0 ? ".partial" : ".partial" + std::to_string(attempt + 1);
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(path).substr(name_start);
  if (name.size() + suffix.size() > most_name_bytes)
    name = name.substr(0, cut_before_character(name, most_name_bytes - suffix.size()));
  return path.substr(0, name_start) + std::string(name) + suffix;
}

}  // namespace

uint16_t make_beside(const std::string& path, mode_t mode, made_beside* made) {
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    std::string temporary = temporary_name_for(path, attempt);
    unique_fd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | common_flags, mode));
    if (!fd && errno == EEXIST) continue;
    struct stat status;
    if (!fd) return dos_error_from_errno(errno);
    if (fstat(fd.get(), &status) != 0) {
      // unlink may change errno, so the error of fstat is kept first.
      const int error = errno;
      unlink(temporary.c_str());
      return dos_error_from_errno(error);
    }
    made->unfinished_token = record_unfinished_file(temporary.c_str());
    made->fd = std::move(fd);
    made->identity = identity_from(status);
    made->temporary_path = std::move(temporary);
    return dos_ok;
  }
  return dos_access_denied;
}

host_new_file::host_new_file(made_beside made, std::string path, std::string dos_name, created_files* created,
                             files_being_made making)
    : host_file(std::move(made.fd)),
      identity_(made.identity),
      temporary_path_(std::move(made.temporary_path)),
      path_(std::move(path)),
      dos_name_(std::move(dos_name)),
      created_(created),
      making_(std::move(making)),
      unfinished_token_(made.unfinished_token) {
  // The list holds a bare pointer, so finish must take it out before the object goes.
  making_->push_back(this);
}

// Only the temporary file goes here: the machine that records what the
// run created may itself be going.
host_new_file::~host_new_file() { abandon(); }

void host_new_file::finish() {
  done_ = true;
  making_->erase(std::remove(making_->begin(), making_->end(), this), making_->end());
}

void host_new_file::abandon() {
  if (done_) return;
  // The file goes before its record: a signal between the two finds nothing left to unlink, while
  // the other order could leave the file behind.
  unlink(temporary_path_.c_str());
  forget_unfinished_file(unfinished_token_);
  finish();
}

uint16_t host_new_file::close() {
  if (done_) return dos_ok;
  if (rename(temporary_path_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    // abandon leaves this record alone, since the destructor runs it too, so the identity is taken
    // out here.
    created_->forget(identity_);
    abandon();
    return dos_error_from_errno(error);
  }
  forget_unfinished_file(unfinished_token_);
  finish();
  return dos_ok;
}

uint16_t open_own_file_for_writing(const std::string& path, int flags, unique_fd* fd) {
  unique_fd opened(::open(path.c_str(), flags | O_NONBLOCK | common_flags));
  if (!opened) {
    const std::optional<host_entry> entry = entry_at(path);
    return entry && entry->what == host_entry::kind::link ? uint16_t{dos_access_denied} : dos_error_from_errno(errno);
  }
  struct stat status;
  // These checks ask the open descriptor, not the path, so they hold for the very file that will
  // be written even if the name changes meanwhile.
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
