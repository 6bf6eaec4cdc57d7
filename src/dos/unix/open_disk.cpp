// The kind of disk for a --drive path: a host directory, an image file
// (an archive format that read_archive_image knows, else a raw image), or
// a block device (a real drive). Every image, and the medium in a drive
// when there is one, is opened now, so that one that cannot be read is
// refused before the program starts. A path that goes on past an image
// file (hd.img/BACKUP) is a directory of that image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/images/archive_image.h"
#include "dos/disk/disk.h"
#include "dos/disk/fat_filesystem.h"
#include "dos/disk/fat_disk.h"
#include "dos/images/formats.h"
#include "dos/images/archive_formats.h"
#include "dos/images/floppy_medium.h"
#include "dos/images/foreign_formats.h"
#include "dos/images/kryoflux_folder.h"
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

// "\BACKUP\SET1": the first count names of a folder, as DOS writes a path.
std::string dos_path_text(const dos_names& folder, size_t count) {
  std::string text;
  for (size_t at = 0; at < count; ++at) text += "\\" + folder[at];
  return text;
}

// Why the directory of the volume that folder names cannot be a drive's
// root, naming the first of its names that fails (each is a DOS name,
// matched in any case); "" when it can, and for the volume's own root.
std::string folder_refusal(fat_filesystem& volume, const dos_names& folder, const std::string& image) {
  for (size_t count = 1; count <= folder.size(); ++count) {
    const std::string shown = dos_path_text(folder, count);
    fat_entry entry;
    const uint16_t error = fat_filesystem_lookup(volume, std::span(folder).first(count), &entry);
    if (error == dos_file_not_found || error == dos_path_not_found)
      return "the disk image " + image + " holds no directory " + shown;
    if (error != dos_ok) return "the directory that holds " + shown + " in the disk image " + image + " cannot be read";
    if (!entry.is_directory) return shown + " in the disk image " + image + " is a file, not a directory";
  }
  return {};
}

// shown: the path as the person gave it, for the line that says the medium
// is shorter than its volume; empty when that was said already (a --map
// opens the image of the --drive before it again).
std::shared_ptr<dos_disk> disk_of_volume(std::unique_ptr<medium_source> medium, std::unique_ptr<sector_source> source,
                                         const std::string& path, const std::string& shown, const dos_names& folder,
                                         std::string* reason) {
  std::optional<fat_filesystem> filesystem = fat_filesystem_open(std::move(source), reason);
  if (!filesystem) return nullptr;
  *reason = folder_refusal(*filesystem, folder, shown.empty() ? path : shown);
  if (!reason->empty()) return nullptr;
  // Said once, at start: the run still reads every sector the medium has,
  // and the files that need the rest fail one by one later.
  if (const std::string cut = fat_filesystem_short_medium(*filesystem, shown); !shown.empty() && !cut.empty())
    std::fprintf(stderr, "quobrant: %s\n", cut.c_str());
  return std::make_shared<fat_disk>(std::move(medium), std::make_shared<fat_filesystem>(std::move(*filesystem)), path,
                                    folder);
}

// The medium in it now, opened; for a drive, an empty one is a drive with
// no disk yet.
std::shared_ptr<dos_disk> disk_on_medium(std::unique_ptr<medium_source> medium, const std::string& path,
                                         const std::string& shown, const dos_names& folder, bool may_be_empty,
                                         std::string* reason) {
  std::unique_ptr<sector_source> source;
  const uint16_t error = medium->open_medium(&source, reason);
  if (error == dos_drive_not_ready && may_be_empty) {
    reason->clear();
    return std::make_shared<fat_disk>(std::move(medium), nullptr, path);
  }
  if (error != dos_ok) return nullptr;
  return disk_of_volume(std::move(medium), std::move(source), path, shown, folder, reason);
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

std::shared_ptr<dos_disk> open_image_file(const std::string& path, const std::string& shown, const dos_names& folder,
                                          const std::string& map_path, bool in_doubt, std::string* reason) {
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
    return disk_on_medium(floppy_medium(path, *own, in_doubt), path, shown, folder, false, reason);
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
                            folder, reason);
    case archive_result::not_archive:
      break;
  }
  std::string map;
  if (!map_path.empty() && !canonical_path(map_path, &map, reason)) {
    *reason = "the map file: " + *reason;
    return nullptr;
  }
  std::shared_ptr<dos_disk> disk = disk_on_medium(raw_image_medium(path, map), path, shown, folder, false, reason);
  if (!disk) name_foreign_file(path, static_cast<uint64_t>(state.st_size), reason);
  return disk;
}

// A path that goes on past an image file into its directories
// (hd.img/BACKUP/SET1): the longest part of it that names something on
// the host, when that is a regular file, and the names after it, "." and
// empty ones left out. False when the part that exists is no regular file
// (a missing file in a host directory): the path is simply missing.
bool split_into_image(const std::string& path, std::string* image, dos_names* folder) {
  for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
    const std::string prefix = path.substr(0, slash);
    struct stat status;
    if (::stat(prefix.c_str(), &status) != 0) continue;
    if (!S_ISREG(status.st_mode)) return false;
    *image = prefix;
    folder->clear();
    for (size_t start = slash + 1; start <= path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::string name = path.substr(start, end - start);
      if (!name.empty() && name != ".") folder->push_back(name);
      start = end + 1;
    }
    return true;
  }
  return false;
}

// in_doubt: an image whose check of the whole fails is read all the same
// (open_host_disk_in_doubt).
std::shared_ptr<dos_disk> open_disk_at(const std::string& host_path, const std::string& map_path, bool in_doubt,
                                       std::string* reason) {
  struct stat status;
  std::string path;
  // The --map after a --drive opens the same image again: its words were
  // said at the --drive.
  const bool first_open = map_path.empty();
  if (::stat(host_path.c_str(), &status) != 0) {
    *reason = host_error_text(errno);
    std::string image;
    dos_names folder;
    if (!split_into_image(host_path, &image, &folder) || !canonical_path(image, &path, reason)) return nullptr;
    return open_image_file(path, first_open ? image : std::string(), folder, map_path, in_doubt, reason);
  }
  if (!canonical_path(host_path, &path, reason)) return nullptr;
  const std::string shown = first_open ? host_path : std::string();
  if (S_ISREG(status.st_mode)) return open_image_file(path, shown, {}, map_path, in_doubt, reason);
  if (!map_path.empty()) {
    *reason = std::string("--map is for a raw image; this is ") +
              (S_ISDIR(status.st_mode) ? "a directory" : S_ISBLK(status.st_mode) ? "a block device" : "no image");
    return nullptr;
  }
  // A folder of KryoFlux stream files is one disk, its tracks a file each.
  if (std::vector<kryoflux_stream_path> streams; S_ISDIR(status.st_mode) && kryoflux_streams_of_folder(path, &streams))
    return disk_on_medium(kryoflux_folder_medium(std::move(streams)), path, shown, {}, false, reason);
  if (S_ISDIR(status.st_mode)) return std::make_shared<host_directory_disk>(path);
  if (S_ISBLK(status.st_mode)) return disk_on_medium(block_device_medium(path), path, shown, {}, true, reason);
  *reason = kind_of_file(status.st_mode) + ", not a directory, a disk image or a block device";
  return nullptr;
}

}  // namespace

std::shared_ptr<dos_disk> open_host_disk(const std::string& host_path, std::string* reason) {
  return open_host_disk(host_path, std::string(), reason);
}

std::shared_ptr<dos_disk> open_host_disk(const std::string& host_path, const std::string& map_path,
                                         std::string* reason) {
  return open_disk_at(host_path, map_path, false, reason);
}

std::shared_ptr<dos_disk> open_host_disk_in_doubt(const std::string& host_path, const std::string& map_path,
                                                  std::string* reason) {
  return open_disk_at(host_path, map_path, true, reason);
}
