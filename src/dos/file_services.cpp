// The DOS file services over the handle table: a path goes to the device
// it names or to the disk in its drive; a handle goes to its open file.
#include <span>
#include <string_view>

#include "dos/devices.h"
#include "dos/dos.h"
#include "dos/dos_path.h"
#include "dos/machine.h"
#include "dos/run_report.h"

namespace {

open_handle* find_handle(dos_handle handle) {
  if (handle >= handle_count) return nullptr;
  open_handle& slot = machine().handles[handle];
  return slot.file ? &slot : nullptr;
}

uint16_t free_handle(dos_handle* handle) {
  for (dos_handle h = first_file_handle; h < handle_count; ++h) {
    if (!machine().handles[h].file) {
      *handle = h;
      return dos_ok;
    }
  }
  return dos_too_many_open_files;
}

// The disk that holds a path, and the path's names below its root.
uint16_t find_disk(const char* path, dos_disk** disk, dos_path* parsed) {
  if (path == nullptr) return dos_path_not_found;
  if (const uint16_t error = parse_dos_path(path, machine().current_drive, parsed)) return error;
  return disk_in_drive(parsed->drive, disk);
}

bool names_device(const char* path, dos_device* device) {
  if (path == nullptr) return false;
  *device = device_for_name(path);
  return *device != device_count;
}

// Opens the device that path names, or the file by open_on_disk(disk,
// names, &file), and gives it a handle.
template <typename open_function>
uint16_t open_into_handle(const char* path, dos_access device_access, open_function open_on_disk,
                          dos_handle* handle) {
  dos_handle slot = 0;
  if (const uint16_t error = free_handle(&slot)) return error;
  std::unique_ptr<dos_file> file;
  uint8_t drive = machine().current_drive;
  dos_device device = device_count;
  if (names_device(path, &device)) {
    if (const uint16_t error = open_device(machine().devices, device, device_access, &file)) return error;
  } else {
    dos_disk* disk = nullptr;
    dos_path parsed;
    if (const uint16_t error = find_disk(path, &disk, &parsed)) return error;
    if (const uint16_t error = open_on_disk(*disk, parsed.names, &file)) return error;
    drive = parsed.drive;
    // What the run read of the source drive's disks: the report hashes
    // each such file of a directory disk by its name.
    if (device_access == dos_read_only && drive == machine().start_drive)
      report_source_file_read(machine().drives[drive].inserted, parsed.names);
  }
  machine().handles[slot] = open_handle{std::move(file), drive, false};
  *handle = slot;
  return dos_ok;
}

}  // namespace

uint16_t dos_open(const char* path, dos_access access, dos_handle* handle) {
  if (access > dos_read_write) return dos_invalid_access;
  const auto open_file = [access](dos_disk& disk, const dos_names& names, std::unique_ptr<dos_file>* file) {
    return disk.open(names, access, file);
  };
  return open_into_handle(path, access, open_file, handle);
}

uint16_t dos_create(const char* path, uint16_t attributes, dos_handle* handle) {
  const auto create_file = [attributes](dos_disk& disk, const dos_names& names,
                                        std::unique_ptr<dos_file>* file) {
    return disk.create(names, attributes, machine().created, file);
  };
  return open_into_handle(path, dos_read_write, create_file, handle);
}

uint16_t dos_close(dos_handle handle) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  const uint16_t error = open->file->close();
  *open = open_handle{};
  report_handle_closed(handle);
  return error;
}

uint16_t dos_read(dos_handle handle, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  return open->file->read(std::span(static_cast<uint8_t*>(buffer), count), done);
}

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  const uint16_t error = open->file->write(std::span(static_cast<const uint8_t*>(buffer), count), done);
  if (error == dos_ok) open->written = true;
  // The report's checksum is of the bytes the file took, from the buffer
  // in hand: the file is never read again for it.
  report_handle_written(handle, buffer, *done);
  return error;
}

uint16_t dos_seek(dos_handle handle, int32_t offset, dos_origin origin, uint32_t* position) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  return open->file->seek(offset, origin, position);
}

uint16_t dos_file_length(dos_handle handle, uint32_t* length) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  return open->file->length(length);
}

uint16_t dos_stat(const char* path, dos_file_status* status) {
  dos_device device = device_count;
  if (names_device(path, &device)) {
    *status = dos_file_status{dos_mode_device, 0, 0, 0};
    return dos_ok;
  }
  dos_disk* disk = nullptr;
  dos_path parsed;
  if (const uint16_t error = find_disk(path, &disk, &parsed)) return error;
  return disk->stat(parsed.names, status);
}

namespace {

// The disk that a path names for a change (a new directory, a removal):
// a device name is no entry of a directory to change.
uint16_t find_disk_to_change(const char* path, dos_disk** disk, dos_path* parsed) {
  dos_device device = device_count;
  if (names_device(path, &device)) return dos_access_denied;
  return find_disk(path, disk, parsed);
}

}  // namespace

uint16_t dos_mkdir(const char* path) {
  dos_disk* disk = nullptr;
  dos_path parsed;
  if (const uint16_t error = find_disk_to_change(path, &disk, &parsed)) return error;
  return disk->make_directory(parsed.names);
}

uint16_t dos_remove(const char* path) {
  dos_disk* disk = nullptr;
  dos_path parsed;
  if (const uint16_t error = find_disk_to_change(path, &disk, &parsed)) return error;
  return disk->remove(parsed.names, machine().created);
}

uint16_t dos_get_file_datetime(dos_handle handle, uint16_t* date, uint16_t* time) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  return open->file->get_datetime(date, time);
}

uint16_t dos_set_file_datetime(dos_handle handle, uint16_t date, uint16_t time) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  return open->file->set_datetime(date, time);
}

uint16_t dos_ioctl_get_info(dos_handle handle, uint16_t* info) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  uint16_t word = open->file->device_info();
  if ((word & dos_devinfo_is_device) == 0) {
    // A file: its drive in the low bits, bit 6 while it is unwritten.
    constexpr uint16_t not_written = 0x0040;
    word = static_cast<uint16_t>(word | open->drive | (open->written ? 0 : not_written));
  }
  *info = word;
  return dos_ok;
}

uint16_t dos_ioctl_set_info(dos_handle handle, uint16_t info) {
  open_handle* open = find_handle(handle);
  if (open == nullptr) return dos_invalid_handle;
  if ((info & 0xFF00) != 0) return dos_invalid_function;  // DH must be 0
  return open->file->set_device_info(info);
}
