// Where the DOS devices go on a POSIX host without --device: the
// parallel ports and the serial lines (devices.h).
#include <array>

#include "dos/devices.h"

namespace {

constexpr std::array<std::string_view, device_count> default_paths = {
    "/dev/lp0", "/dev/lp0", "/dev/lp1", "/dev/lp2", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3",
};

}  // namespace

std::string_view default_device_path(dos_device device) { return default_paths[device]; }
