// The media of the host seam: where the sectors of an image file or a
// real drive come from (sectors.h), and what the host says when one cannot
// be had.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dos/images/archive_image.h"
#include "dos/disk/sectors.h"

// A raw image file: its sectors as they lie in the file. A sector that the
// file does not reach (a short image) cannot be read, nor can one that a
// GNU ddrescue map (map_path, when not empty) does not mark finished. A
// new file at the path, or one whose size or time changed, is a new medium.
std::unique_ptr<medium_source> raw_image_medium(const std::string& path, const std::string& map_path);

// A block device: a floppy drive (/dev/fd0), a USB floppy drive (/dev/sdX),
// a loop device. Its medium is removable: an empty drive is
// dos_drive_not_ready, a new floppy is a new medium (the kernel's disk
// sequence number tells), a sector that fails three reads cannot be read.
std::unique_ptr<medium_source> block_device_medium(const std::string& path);

// (The image files of the formats that quobrant reads itself are media in
// any build, among their readers: images/floppy_medium.h.)

// The first bytes of the regular file at path, enough for every signature
// in archive_formats; false when it cannot be opened or is no regular file.
bool leading_bytes_of_image(const std::string& path, std::vector<uint8_t>* leading);

// The answer of a build that cannot read archive images (one without
// libdsk, and the browser's, whose page decodes them before the program
// sees them) for a file that begins with leading: refused when it bears an
// archive format's signature, saying so; else not an archive image.
archive_result refuse_archive_without_libdsk(std::span<const uint8_t> leading, std::string* why);

// An image file in an archive format, decoded by read_archive_image into
// the disk's sectors and their flags at every insertion.
std::unique_ptr<medium_source> archive_medium(const std::string& path);
// The sectors of an image decoded from the file at path, whose state was
// taken before it was decoded: a change of the file is a new medium.
std::unique_ptr<sector_source> archive_file_sectors(archive_image image, const std::string& path,
                                                    const struct stat& state);

// A host error as a person reads it: strerror's text with a small first
// letter ("no such file or directory").
std::string host_error_text(int error);
