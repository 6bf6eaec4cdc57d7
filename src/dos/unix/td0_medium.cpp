// TeleDisk image files as media, read by quobrant's own reader
// (td0_image.h, floppy_medium.h).
#include "dos/td0_image.h"
#include "dos/unix/floppy_medium.h"
#include "dos/unix/media.h"

namespace {

const floppy_format td0_format{
    "tele", 12, begins_as_td0,
    [](floppy_read_at read_at) -> std::unique_ptr<floppy_volume> { return std::make_unique<td0_volume>(read_at); }};

}  // namespace

std::unique_ptr<medium_source> td0_medium(const std::string& path) { return floppy_medium(path, td0_format); }
