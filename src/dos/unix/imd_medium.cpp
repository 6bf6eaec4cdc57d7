// ImageDisk image files as media, read by quobrant's own reader
// (imd_image.h, floppy_medium.h).
#include "dos/imd_image.h"
#include "dos/unix/floppy_medium.h"
#include "dos/unix/media.h"

namespace {

const floppy_format imd_format{
    "imd", 4, begins_as_imd,
    [](floppy_read_at read_at) -> std::unique_ptr<floppy_volume> { return std::make_unique<imd_volume>(read_at); }};

}  // namespace

std::unique_ptr<medium_source> imd_medium(const std::string& path) { return floppy_medium(path, imd_format); }
