// Target naming and the space check of a restore to a drive.
//
// A stored path C:\DATA\REPORT.TXT restored to D: becomes D:\DATA\REPORT.TXT;
// restored to D:\OUT it becomes D:\OUT\REPORT.TXT. The stored drive part is
// always replaced by the destination drive.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/restore.h"
#include "support/console.h"
#include "support/drive.h"
#include "support/path.h"

namespace {

struct path_parts {
  std::string_view drive;
  std::string_view directory;
  std::string_view base_name;
  std::string_view extension;
};

path_parts split_stored_path(std::string_view path) {
  path_parts parts;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  size_t last_separator = path.find_last_of("\\/");
  size_t name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  parts.directory = path.substr(0, name_start);
  std::string_view name = path.substr(name_start);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos)
    dot = name.size();
  parts.base_name = name.substr(0, dot);
  parts.extension = name.substr(dot);
  return parts;
}

// Names are kept whole; a target that does not fit in 127 characters
// cannot be made, and the set is refused before anything is written.
[[noreturn]] void refuse_long_name(const file_entry& entry) {
  std::printf("\nTarget name too long for file: %s\n", printable(entry.path).text);
  fail_exit();
}

void join_target_name(const file_entry& entry, const run_options& options) {
  path_parts parts = split_stored_path(entry.path);
  std::string base_name(parts.base_name);
  std::string extension(parts.extension);
  int length = std::snprintf(run_state.target_name, sizeof run_state.target_name, "%s%s%s",
                             options.target_dir, base_name.c_str(), extension.c_str());
  if (length < 0 || static_cast<size_t>(length) >= sizeof run_state.target_name)
    refuse_long_name(entry);
}

// Adds to a count of bytes that stops at the largest signed 64-bit value:
// a drive that reports more than that has room for any set.
int64_t add_bytes(int64_t total, uint64_t more) {
  if (more > static_cast<uint64_t>(INT64_MAX - total))
    return INT64_MAX;
  return total + static_cast<int64_t>(more);
}

}  // namespace

void form_target_name(const file_entry& entry, run_options& options) {
  if (!options.has_dest_path) {
    std::string directory(split_stored_path(entry.path).directory);
    int length = std::snprintf(options.target_dir, sizeof options.target_dir, "%c:%s",
                               static_cast<char>(options.dest_drive), directory.c_str());
    if (length < 0 || static_cast<size_t>(length) >= sizeof options.target_dir)
      refuse_long_name(entry);
  }
  join_target_name(entry, options);
}

void make_target_directories(const file_entry& entry, run_options& options) {
  if (options.has_dest_path)
    return;
  if (make_path(options.target_dir) != 0) {
    std::printf("\nUnable to create directory: %s\n", printable(options.target_dir).text);
    fail_exit();
  }
  join_target_name(entry, options);
}

void check_disk_space(run_options& options) {
  // Counted in 64 bits: today's drives hold more than a 32-bit count. The
  // stored sizes (455 of at most 2^31 - 1) cannot wrap it; the available
  // bytes stop at its largest value.
  int64_t required_bytes = 0;
  int64_t available_bytes = 0;
  bool replacing = false;

  int16_t file_count = run_state.header.file_count;
  for (run_state.current_index = 0; run_state.current_index < file_count;
       ++run_state.current_index) {
    set_entry_skip(run_state.current_index, 0);
    file_entry entry = read_entry(run_state.current_index);
    form_target_name(entry, options);
    if (file_exists(run_state.target_name)) {
      dos_handle existing = dos_no_handle;
      if (dos_open(run_state.target_name, dos_read_only, &existing) == dos_ok) {
        uint32_t length = 0;
        if (dos_file_length(existing, &length) == dos_ok)
          available_bytes = add_bytes(available_bytes, length);
        dos_close(existing);
      }
      replacing = true;
    }
    // A size with the top bit set is refused when its turn comes, and
    // nothing of it is written.
    if (entry.stored_size > 0)
      required_bytes += entry.stored_size;
  }
  available_bytes = add_bytes(available_bytes, disk_free_bytes(static_cast<uint16_t>(options.dest_drive - 64)));

  if (required_bytes <= available_bytes)
    return;
  std::printf("This dataset requires %8ld bytes of disk space.\n", static_cast<long>(required_bytes));
  std::printf("    Drive %c: only has %8ld bytes available.\n", static_cast<char>(options.dest_drive),
              static_cast<long>(available_bytes));
  if (replacing)
    std::printf("    (counting files that will be replaced)\n");
  fail_exit();
}
