// The browser has no printer and no serial line: a device without
// --device goes nowhere, and opening it fails as a device that is not
// there does on a POSIX host (devices.h).
#include "dos/devices.h"

std::string_view default_device_path(dos_device) { return {}; }
