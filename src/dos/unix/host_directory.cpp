#include "dos/unix/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "dos/dos_path.h"
#include "dos/dos_time.h"
#include "dos/unix/host_create.h"
#include "dos/unix/host_errno.h"
#include "dos/unix/host_file.h"
#include "dos/unix/host_identity.h"

namespace {

// DOS has no write permission for root to override: a file whose owner
// may not write it is read-only to everyone.
bool is_read_only(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

uint16_t open_for_reading(const std::string& path, std::unique_ptr<dos_file>* file) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return dos_error_from_errno(errno);
  *file = std::make_unique<host_file>(std::move(fd));
  return dos_ok;
}

int open_flags(dos_access access) {
  switch (access) {
    case dos_read_only: return O_RDONLY;
    case dos_write_only: return O_WRONLY;
    case dos_read_write: return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

bool is_host_directory_disk(const dos_disk& disk) { return dynamic_cast<const host_directory_disk*>(&disk) != nullptr; }

host_new_file* host_directory_disk::file_being_made(const std::string& dos_name) const {
  for (host_new_file* making : *making_) {
    if (making->makes(dos_name)) return making;
  }
  return nullptr;
}

uint16_t host_directory_disk::refuse_source_write(const host_location& where) const {
  const std::vector<host_identity> sources = sources_ ? sources_() : std::vector<host_identity>{};
  // The directory the entry lies in ("/" for an entry of the host's root).
  const size_t slash = where.host_path.rfind('/');
  const std::string directory =
      where.host_path == root_ ? root_ : where.host_path.substr(0, std::max<size_t>(slash, 1));
  if (path_passes_through(root_, directory, sources)) return dos_access_denied;
  const std::optional<host_entry> entry = where.exists ? entry_at(where.host_path) : std::nullopt;
  if (entry && std::find(sources.begin(), sources.end(), entry->identity) != sources.end()) return dos_access_denied;
  return dos_ok;
}

uint16_t host_directory_disk::open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) {
  host_location where;
  if (const uint16_t error = locate_on_host(root_, path, &where)) return error;
  if (!where.exists) return dos_file_not_found;
  // A directory never opens as a file, nor does a pipe or device node
  // that happens to lie in the drive's directory.
  if (!S_ISREG(where.status.st_mode)) return dos_access_denied;
  if (access == dos_read_only) return open_for_reading(where.host_path, file);
  if (is_read_only(where.status)) return dos_access_denied;
  if (const uint16_t error = refuse_source_write(where)) return error;
  unique_fd fd;
  if (const uint16_t error = open_own_file_for_writing(where.host_path, open_flags(access), &fd)) return error;
  *file = std::make_unique<host_file>(std::move(fd));
  return dos_ok;
}

// The new file is made beside the name and takes it when it is closed
// (host_new_file). What stood at the name goes once the new file is there,
// as DOS cuts an existing file at the create: its room is free for the
// new bytes, as the space check counted it, and while the file is being
// written nothing stands at its name. A link there goes, never the file it
// leads to; an existing file goes only when it is not one that this run
// created under another DOS name, which the new data would silently
// replace. An existing file with one name passes its permissions on.
uint16_t host_directory_disk::create(const dos_names& path, uint16_t attributes, created_files& created,
                                     std::unique_ptr<dos_file>* file) {
  constexpr uint16_t volume_label = 0x08;
  if (path.empty() || (attributes & (dos_attr_directory | volume_label)) != 0) return dos_access_denied;
  host_location where;
  if (const uint16_t error = locate_on_host(root_, path, &where)) return error;
  if (where.exists && (!S_ISREG(where.status.st_mode) || is_read_only(where.status))) return dos_access_denied;
  if (const uint16_t error = refuse_source_write(where)) return error;
  std::string dos_name = comparable_dos_name(path);
  const std::optional<host_entry> standing = entry_at(where.host_path);
  const bool standing_file = standing && standing->what == host_entry::kind::regular;
  if (standing_file && created.under_another_name(standing->identity, this, dos_name)) return dos_access_denied;

  // The handle writes even when the new file is made read-only, as on DOS.
  const bool read_only = (attributes & dos_attr_read_only) != 0;
  const bool passes_on = !read_only && standing_file && standing->link_count == 1;
  made_beside made;
  const mode_t mode = read_only ? 0444 : 0666;
  if (const uint16_t error = make_beside(where.host_path, mode, &made)) return error;
  if (passes_on) fchmod(made.fd.get(), where.status.st_mode & 0777);
  auto new_file = std::make_unique<host_new_file>(std::move(made), where.host_path, dos_name, &created, making_);
  // A failure here takes the new file away with new_file.
  if (standing) {
    if (const uint16_t error = remove_entry(where.host_path)) return error;
    if (standing_file) created.forget(standing->identity);
  }
  created.note(new_file->identity(), this, std::move(dos_name));
  *file = std::move(new_file);
  return dos_ok;
}

uint16_t host_directory_disk::root_names(std::vector<std::string>* names) {
  names->clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(root_.c_str()), closedir);
  if (!directory) return dos_error_from_errno(errno);
  while (const dirent* entry = readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  return dos_ok;
}

uint16_t host_directory_disk::stat(const dos_names& path, dos_file_status* status) {
  host_location where;
  if (const uint16_t error = locate_on_host(root_, path, &where)) return error;
  if (!where.exists) return dos_file_not_found;
  const bool directory = S_ISDIR(where.status.st_mode);
  const dos_stamp stamp = host_time_to_dos_stamp(where.status.st_mtime);
  status->mode = directory ? dos_mode_directory : dos_mode_regular;
  status->size = directory ? 0 : static_cast<uint32_t>(std::min<off_t>(where.status.st_size, UINT32_MAX));
  status->date = stamp.date;
  status->time = stamp.time;
  return dos_ok;
}

uint16_t host_directory_disk::make_directory(const dos_names& path) {
  if (path.empty()) return dos_access_denied;
  host_location where;
  if (const uint16_t error = locate_on_host(root_, path, &where)) return error;
  if (where.exists) return dos_access_denied;
  if (const uint16_t error = refuse_source_write(where)) return error;
  if (mkdir(where.host_path.c_str(), 0777) != 0) return dos_error_from_errno(errno);
  return dos_ok;
}

// The entry at the name goes: a link there, never the file it leads to;
// a file that this run created under another DOS name stays. A file that
// is still being made for the name (removed before its handle is closed)
// goes without ever taking it.
uint16_t host_directory_disk::remove(const dos_names& path, created_files& created) {
  host_location where;
  if (const uint16_t error = locate_on_host(root_, path, &where)) return error;
  if (host_new_file* making = file_being_made(comparable_dos_name(path))) {
    created.forget(making->identity());
    making->abandon();
    return dos_ok;
  }
  if (!where.exists) return dos_file_not_found;
  if (!S_ISREG(where.status.st_mode) || is_read_only(where.status)) return dos_access_denied;
  if (const uint16_t error = refuse_source_write(where)) return error;
  const std::optional<host_entry> entry = entry_at(where.host_path);
  if (!entry) return dos_file_not_found;
  const bool is_file = entry->what == host_entry::kind::regular;
  if (is_file && created.under_another_name(entry->identity, this, comparable_dos_name(path))) {
    return dos_access_denied;
  }
  if (const uint16_t error = remove_entry(where.host_path)) return error;
  if (is_file) created.forget(entry->identity);
  return dos_ok;
}

uint16_t host_directory_disk::free_space(uint64_t* free_bytes) {
  struct statvfs figures;
  if (statvfs(root_.c_str(), &figures) != 0) return dos_drive_not_ready;
  *free_bytes = static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
  return dos_ok;
}

std::optional<std::string> host_directory_disk::host_name_of(const dos_names& path) {
  host_location where;
  if (path.empty() || locate_on_host(root_, path, &where) != dos_ok || !where.exists) return std::nullopt;
  if (where.host_path.size() <= root_.size() + 1 || where.host_path.compare(0, root_.size(), root_) != 0)
    return std::nullopt;
  return where.host_path.substr(root_.size() + 1);
}
