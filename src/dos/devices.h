// The character devices that bare DOS names open: PRN, LPT1 to LPT3 and
// COM1 to COM4, each a host file or device.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/disk/disk.h"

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
// path of LPT1, else the host's default (default_device_path). *given says
// whether the path came from --device.
std::string device_host_path(const device_paths& paths, dos_device device, bool* given);

// The host seam's default for a device without --device (PRN is LPT1's):
// on a POSIX host LPT1 to LPT3 are /dev/lp0 to /dev/lp2 and COMn is
// /dev/ttyS(n-1) (unix/device_paths.cpp); the browser has none
// (web/device_paths.cpp).
std::string_view default_device_path(dos_device device);

// The device whose host descriptor a device uses: PRN without a path of
// its own is LPT1, and shares its descriptor.
dos_device device_behind(const device_paths& paths, dos_device device);

// How long a write to a device may make no progress before it fails as a
// write fault: a printer off line, a pipe whose reader never reads.
inline constexpr std::chrono::milliseconds device_stall_limit{30000};

// What the host seam keeps open of the devices (unix/devices.cpp).
struct host_devices;

// The machine's devices: where each goes, and the host's handle on each
// from the program's first open of it to the end of the process. Closing a
// DOS handle leaves the device open on the host, so that a reader at the
// other end sees the files sent to it as one stream, with its end only
// when the process ends; a close and a new open would be an end of file to
// it, and what is sent after it could be lost.
class device_table {
 public:
  device_table();
  explicit device_table(device_paths paths);
  ~device_table();
  device_table(device_table&&) noexcept;
  device_table& operator=(device_table&&) noexcept;

  const device_paths& paths() const { return paths_; }
  // What the host keeps open of the devices: nothing of a device until its
  // first open.
  host_devices& kept() { return *kept_; }

  // Closes every device and maps them anew; the stall limit stays.
  void replace(device_paths paths);

  // device_stall_limit; tests shorten it (host_set_device_stall_limit).
  std::chrono::milliseconds stall_limit = device_stall_limit;

 private:
  device_paths paths_;
  std::unique_ptr<host_devices> kept_;
};

// Opens the device: a handle on the host descriptor the device keeps,
// opened at the first open. A path from --device that does not exist is
// created as a regular file; writes to a regular file append, so that
// each file sent to the device follows the one before. A default path
// under /dev is never created.
uint16_t open_device(device_table& devices, dos_device device, dos_access access,
                     std::unique_ptr<dos_file>* file);
