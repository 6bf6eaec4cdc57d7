// The character devices that bare DOS names open: PRN, LPT1 to LPT3 and
// COM1 to COM4, each a host file or device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/disk.h"

enum dos_device : uint8_t {
  device_prn,
  device_lpt1,
  device_lpt2,
  device_lpt3,
  device_com1,
  device_com2,
  device_com3,
  device_com4,
  device_count,
};

// The device that name stands for (any case, an optional trailing colon),
// or device_count when it is not one. Only a bare name counts: with a drive
// or a directory it is a file name.
dos_device device_for_name(std::string_view name);

// The host paths given with --device; empty where none was given.
using device_paths = std::array<std::string, device_count>;

// Where a device goes on the host: its --device path, else for PRN the
// path of LPT1, else the default (LPT1 to LPT3 /dev/lp0 to /dev/lp2, COMn
// /dev/ttyS(n-1)). *given says whether the path came from --device.
std::string device_host_path(const device_paths& paths, dos_device device, bool* given);

// Opens the device. A path from --device that does not exist is created
// as a regular file; writes to a regular file append, so that each file
// sent to the device follows the one before. A default path under /dev is
// never created.
uint16_t open_device(const device_paths& paths, dos_device device, dos_access access,
                     std::unique_ptr<dos_file>* file);
