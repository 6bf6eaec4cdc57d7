/*
 * Looks a name up in a fixed table, and resolves a device to its given or default host path.
 */
#include "dos/devices.h"

#include "dos/ascii.h"

namespace {

// In dos_device's order, since device_for_name casts the index to the enum.
constexpr std::array<std::string_view, device_count> device_names = {
    "PRN", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4",
};

}  // namespace

dos_device device_behind(const device_paths& paths, dos_device device) {
  return device == device_prn && paths[device_prn].empty() ? device_lpt1 : device;
}

dos_device device_for_name(std::string_view name) {
  // Only one colon goes: "LPT1::" matches nothing.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  for (size_t i = 0; i < device_names.size(); ++i) {
    if (equal_ignoring_case(name, device_names[i])) return static_cast<dos_device>(i);
  }
  return device_count;
}

std::string device_host_path(const device_paths& paths, dos_device device, bool* given) {
  // From here PRN may be LPT1, so *given can report LPT1's path.
  device = device_behind(paths, device);
  *given = !paths[device].empty();
  return *given ? paths[device] : std::string(default_device_path(device));
}
