#include "dos/images/archive_formats.h"

#include <algorithm>
#include <array>

namespace {

using namespace std::string_view_literals;

// Drivers first, in libdsk's order of detection, then its compressions.
// The magic strings are the formats' own signatures; a format whose
// signature does not stand at the start of the file, or that has none
// (CFI), has none here.
constexpr std::array formats{
    archive_format{"dsk", "DSK", "a", "MV - CPC"},
    archive_format{"edsk", "EDSK", "an", "EXTENDED"},
    archive_format{"apridisk", "ApriDisk", "an", "ACT Apricot disk image\x1a\x04"},
    archive_format{"copyqm", "CopyQM", "a", "CQ\x14"},
    archive_format{"tele", "TeleDisk", "a", "TD\0"sv},
    archive_format{"ldbs", "LDBS", "an", "LBS\x01"},
    archive_format{"sap", "SAP", "a", ""},
    archive_format{"qrst", "QRST", "a", "QRST"},
    archive_format{"imd", "ImageDisk", "an", "IMD "},
    archive_format{"ydsk", "YDSK", "a", ""},
    archive_format{"cfi", "CFI", "a", ""},
    // TeleDisk's advanced compression is only ever a TeleDisk image.
    archive_format{"tdlzh", "TeleDisk", "a", "td\0"sv},
    archive_format{"sq", "squeezed", "a", "\x76\xff"},
    archive_format{"gz", "gzip-compressed", "a", ""},
    archive_format{"bz2", "bzip2-compressed", "a", ""},
    // A compression that this table does not know by name.
    archive_format{"compressed", "compressed", "a", ""},
};

}  // namespace

std::span<const archive_format> archive_formats() { return formats; }

const archive_format* archive_format_by_key(std::string_view key) {
  const auto found = std::find_if(formats.begin(), formats.end(),
                                  [key](const archive_format& format) { return format.key == key; });
  return found == formats.end() ? nullptr : &*found;
}

const archive_format* archive_format_by_magic(std::span<const uint8_t> head) {
  const auto found = std::find_if(formats.begin(), formats.end(), [head](const archive_format& format) {
    return !format.magic.empty() && head.size() >= format.magic.size() &&
           std::equal(format.magic.begin(), format.magic.end(), head.begin(),
                      [](char want, uint8_t have) { return static_cast<uint8_t>(want) == have; });
  });
  return found == formats.end() ? nullptr : &*found;
}

std::string an_image_of(const archive_format* format) {
  if (format == nullptr) return "a disk image";
  return std::string(format->article) + " " + std::string(format->name) + " image";
}

bool named_as_cfi(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view ending = path.substr(path.size() - 4);
  return std::equal(ending.begin(), ending.end(), ".cfi", [](char have, char want) {
    return (have >= 'A' && have <= 'Z' ? have - 'A' + 'a' : have) == want;
  });
}

bool begins_as_boot_sector(std::span<const uint8_t> head) {
  return !head.empty() && (head[0] == 0xeb || head[0] == 0xe9);
}
