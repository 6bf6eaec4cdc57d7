// Floppy images in the archive formats that libdsk reads (ImageDisk,
// TeleDisk, CopyQM, LDBS, QRST, DSK and EDSK, CFI by its extension),
// decoded into the disk's sectors and a flag for each sector that could
// not be read when the disk was imaged.
//
// libdsk is not hardened against damaged files, so it never runs in
// quobrant's own process: a child decodes the image under a time bound and
// a size bound, and may do nothing else. A crash or a bound reached there
// means that the image cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct archive_image {
  std::string format;            // for people: "ImageDisk", "TeleDisk", ...
  std::vector<uint8_t> sectors;  // 512-byte sectors in logical order
  std::vector<bool> unreadable;  // one flag per sector
};

enum class archive_result : uint8_t {
  not_archive,  // raw bytes, or nothing libdsk knows: the caller reads it as a raw image
  decoded,      // *image holds the disk
  refused,      // an archive image that cannot be used; *why says what it is and why
};

// Reads the image at host_path. On refusal *why names the format and the
// reason, such as "an ImageDisk image with 1024-byte sectors: quobrant
// reads DOS disks of 512-byte sectors" or "a TeleDisk image that cannot
// be read".
archive_result read_archive_image(const std::string& host_path, archive_image* image, std::string* why);
