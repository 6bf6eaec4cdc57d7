// The kind of disk for a --drive path: a host directory, an image file
// (an archive format that read_archive_image knows, else a raw image), or
// a block device (a real drive). Every image, and the medium in a drive
// when there is one, is opened now, so that one that cannot be read is
// refused before the program starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "dos/images/archive_image.h"
#include "dos/disk/disk.h"
#include "dos/disk/fat_filesystem.h"
#include "dos/disk/fat_disk.h"
#include "dos/images/formats.h"
#include "dos/images/archive_formats.h"
#include "dos/images/floppy_medium.h"
#include "dos/images/foreign_formats.h"
#include "dos/unix/host_directory.h"
#include "dos/unix/host_io.h"
#include "dos/unix/media.h"

namespace {

// The canonical path, so that a later change of directory does not matter.
bool canonical_path(const std::string& path, std::string* canonical, std::string* reason) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    *reason = host_error_text(errno);
    return false;
  }
  *canonical = resolved.get();
  return true;
}

std::string kind_of_file(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// shown: the path as the person gave it, for the line that says the medium
// is shorter than its volume; empty when that was said already (a --map
// opens the image of the --drive before it again).
std::shared_ptr<dos_disk> disk_of_volume(std::unique_ptr<medium_source> medium, std::unique_ptr<sector_source> source,
                                         const std::string& path, const std::string& shown, std::string* reason) {
  std::optional<fat_filesystem> filesystem = fat_filesystem_open(std::move(source), reason);
  if (!filesystem) return nullptr;
  // Said once, at start: the run still reads every sector the medium has,
  // and the files that need the rest fail one by one later.
  if (const std::string cut = fat_filesystem_short_medium(*filesystem, shown); !shown.empty() && !cut.empty())
    std::fprintf(stderr, "quobrant: %s\n", cut.c_str());
  return std::make_shared<fat_disk>(std::move(medium), std::make_shared<fat_filesystem>(std::move(*filesystem)), path);
}

// The medium in it now, opened; for a drive, an empty one is a drive with
// no disk yet.
std::shared_ptr<dos_disk> disk_on_medium(std::unique_ptr<medium_source> medium, const std::string& path,
                                         const std::string& shown, bool may_be_empty, std::string* reason) {
  std::unique_ptr<sector_source> source;
  const uint16_t error = medium->open_medium(&source, reason);
  if (error == dos_drive_not_ready && may_be_empty) {
    reason->clear();
    return std::make_shared<fat_disk>(std::move(medium), nullptr, path);
  }
  if (error != dos_ok) return nullptr;
  return disk_of_volume(std::move(medium), std::move(source), path, shown, reason);
}

// The formats that quobrant reads itself (formats.h) are read here,
// without libdsk: they are simple enough to read safely in the program's
// own process. A file whose signature is damaged (a TeleDisk header whose
// CRC is wrong, say) goes on to libdsk's path, and is refused there. CFI
// has no signature: its name makes a file one.
const floppy_format* own_format_of(const std::string& path) {
  // A CFI file's name decides, and its head need not be read.
  if (named_as_cfi(path)) return own_floppy_format_of_file(path, {});
  std::array<uint8_t, floppy_signature_bytes> head{};
  const owned_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const ssize_t got = fd.get() < 0 ? 0 : ::pread(fd.get(), head.data(), head.size(), 0);
  return own_floppy_format_of_file(path, std::span(head).first(got > 0 ? static_cast<size_t>(got) : 0));
}

// The refusal of a raw image in words for a file that is plainly no DOS
// disk: what its signature says it is, else what its first bytes are. A
// file that may be a damaged DOS disk keeps the refusal of its boot
// sector, and one refused in words of its own (a FAT32 volume, a
// partitioned disk) keeps those.
void name_foreign_file(const std::string& path, uint64_t file_bytes, std::string* reason) {
  if (reason->compare(0, fat_field_refusal.size(), fat_field_refusal) != 0) return;
  std::vector<uint8_t> head(foreign_signature_bytes);
  const owned_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return;
  head.resize(read_up_to(fd.get(), 0, head));
  if (std::string words = foreign_file_refusal(head, file_bytes); !words.empty()) *reason = std::move(words);
}

std::shared_ptr<dos_disk> open_image_file(const std::string& path, const std::string& shown,
                                          const std::string& map_path, std::string* reason) {
  // The state before the decoding: a change while it runs is a new disk.
  struct stat state;
  if (::stat(path.c_str(), &state) != 0) {
    *reason = host_error_text(errno);
    return nullptr;
  }
  if (const floppy_format* own = own_format_of(path)) {
    if (!map_path.empty()) {
      *reason = "--map is for a raw image; this one is in the " +
                std::string(archive_format_by_key(own->key)->name) + " format";
      return nullptr;
    }
    return disk_on_medium(floppy_medium(path, *own), path, shown, false, reason);
  }
  archive_image decoded;
  std::string why;
  switch (read_archive_image(path, &decoded, &why)) {
    case archive_result::refused:
      *reason = why;
      return nullptr;
    case archive_result::decoded:
      if (!map_path.empty()) {
        *reason = "--map is for a raw image; this one is " +
                  (decoded.format.empty() ? std::string("an archive image") : "in the " + decoded.format + " format");
        return nullptr;
      }
      return disk_of_volume(archive_medium(path), archive_file_sectors(std::move(decoded), path, state), path, shown,
                            reason);
    case archive_result::not_archive:
      break;
  }
  std::string map;
  if (!map_path.empty() && !canonical_path(map_path, &map, reason)) {
    *reason = "the map file: " + *reason;
    return nullptr;
  }
  std::shared_ptr<dos_disk> disk = disk_on_medium(raw_image_medium(path, map), path, shown, false, reason);
  if (!disk) name_foreign_file(path, static_cast<uint64_t>(state.st_size), reason);
  return disk;
}

}  // namespace

std::shared_ptr<dos_disk> open_host_disk(const std::string& host_path, std::string* reason) {
  return open_host_disk(host_path, std::string(), reason);
}

std::shared_ptr<dos_disk> open_host_disk(const std::string& host_path, const std::string& map_path,
                                         std::string* reason) {
  struct stat status;
  std::string path;
  if (::stat(host_path.c_str(), &status) != 0) {
    *reason = host_error_text(errno);
    return nullptr;
  }
  if (!canonical_path(host_path, &path, reason)) return nullptr;
  // The --map after a --drive opens the same image again: its words were
  // said at the --drive.
  const std::string shown = map_path.empty() ? host_path : std::string();
  if (S_ISREG(status.st_mode)) return open_image_file(path, shown, map_path, reason);
  if (!map_path.empty()) {
    *reason = std::string("--map is for a raw image; this is ") +
              (S_ISDIR(status.st_mode) ? "a directory" : S_ISBLK(status.st_mode) ? "a block device" : "no image");
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) return std::make_shared<host_directory_disk>(path);
  if (S_ISBLK(status.st_mode)) return disk_on_medium(block_device_medium(path), path, shown, true, reason);
  *reason = kind_of_file(status.st_mode) + ", not a directory, a disk image or a block device";
  return nullptr;
}
