// Target naming and the space check of a restore to a drive.
//
// A stored path C:\DATA\REPORT.TXT restored to D: becomes D:\DATA\REPORT.TXT;
// restored to D:\OUT it becomes D:\OUT\REPORT.TXT. The stored drive part is
// always replaced by the destination drive.

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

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
[[noreturn]] void refuse_long_name(run_record& run, const file_entry& entry) {
  std::printf("\nTarget name too long for file: %s\n", printable(entry.path).text);
  fail_exit(run);
}

void join_target_name(run_record& run, const file_entry& entry, const run_options& options) {
  path_parts parts = split_stored_path(entry.path);
  std::string base_name(parts.base_name);
  std::string extension(parts.extension);
  int length = std::snprintf(run.target_name, sizeof run.target_name, "%s%s%s",
                             options.target_dir, base_name.c_str(), extension.c_str());
  if (length < 0 || static_cast<size_t>(length) >= sizeof run.target_name)
    refuse_long_name(run, entry);
}

// The space check's counts are 64-bit and its messages print them with
// "%8ld". Where long is 32 bits (the browser's build), a long would wrap a
// set of over 2 GiB to a negative figure; so each "%<width>ld" of the
// message is given int64_t's own length modifier instead, at compile time:
// the same text and width, the whole figure.
template <size_t size>
struct count_format {
  std::array<char, 2 * size> text{};

  consteval explicit count_format(const char (&format)[size]) {
    constexpr std::string_view count_length = PRId64;
    size_t out = 0;
    for (size_t at = 0; at < size; ++at) {
      text[out++] = format[at];
      if (format[at] != '%')
        continue;
      while (at + 1 < size && format[at + 1] >= '0' && format[at + 1] <= '9')
        text[out++] = format[++at];
      if (at + 2 < size && format[at + 1] == 'l' && format[at + 2] == 'd') {
        for (char c : count_length)
          text[out++] = c;
        at += 2;
      }
    }
  }
};

constexpr count_format required_format("This dataset requires %8ld bytes of disk space.\n");
constexpr count_format available_format("    Drive %c: only has %8ld bytes available.\n");
static_assert(std::string_view(required_format.text.data()) ==
              "This dataset requires %8" PRId64 " bytes of disk space.\n");
static_assert(std::string_view(available_format.text.data()) == "    Drive %c: only has %8" PRId64 " bytes available.\n");

// Adds to a count of bytes that stops at the largest signed 64-bit value:
// a drive that reports more than that has room for any set.
int64_t add_bytes(int64_t total, uint64_t more) {
  if (more > static_cast<uint64_t>(INT64_MAX - total))
    return INT64_MAX;
  return total + static_cast<int64_t>(more);
}

// A target name as the file it names: the drive, then each name in upper
// case (DOS matches ASCII letters without regard to case) with '.' dropped
// and '..' going up, as DOS paths resolve. The current directory of every
// drive is its root, so "D:X\A" and "D:\X\.\A" are "D:\X\A".
std::string target_identity(std::string_view name) {
  std::string identity(name.substr(0, 2));
  std::vector<std::string> names;
  std::string current;
  auto end_name = [&] {
    if (current == "..") {
      if (!names.empty())
        names.pop_back();
    } else if (!current.empty() && current != ".") {
      names.push_back(current);
    }
    current.clear();
  };
  for (char c : name.substr(2)) {
    if (c == '\\' || c == '/')
      end_name();
    else
      current += static_cast<char>(to_upper(static_cast<unsigned char>(c)));
  }
  end_name();
  for (const std::string& each : names)
    identity += "\\" + each;
  return identity;
}

// Two entries that form the same target would leave only the later one,
// with no word of the earlier. Without --keep-going the set is refused,
// every such pair named; with it the later entry is marked, and its turn
// names the pair and restores nothing.
void check_same_targets(run_record& run, run_options& options) {
  int16_t file_count = run.header.file_count;
  options.same_target_as.assign(static_cast<size_t>(file_count), -1);
  std::unordered_map<std::string, int16_t> first_with_target;
  bool refused = false;
  for (int16_t index = 0; index < file_count; ++index) {
    if (!entry_chosen(run, index))
      continue;
    file_entry entry = read_entry(run, index);
    form_target_name(run, entry, options);
    auto [first, fresh] = first_with_target.try_emplace(target_identity(run.target_name), index);
    if (fresh)
      continue;
    options.same_target_as[static_cast<size_t>(index)] = first->second;
    if (!run.keep_going) {
      print_same_target(read_entry(run, first->second), entry, run.target_name);
      refused = true;
    }
  }
  if (refused)
    fail_exit(run);
}

}  // namespace

void print_same_target(const file_entry& earlier, const file_entry& later, const char* target) {
  std::printf("\nFiles %s and %s would both be restored as %s\n", printable(earlier.path).text,
              printable(later.path).text, printable(target).text);
}

void form_target_name(run_record& run, const file_entry& entry, run_options& options) {
  if (!options.has_dest_path) {
    std::string directory(split_stored_path(entry.path).directory);
    int length = std::snprintf(options.target_dir, sizeof options.target_dir, "%c:%s",
                               static_cast<char>(options.dest_drive), directory.c_str());
    if (length < 0 || static_cast<size_t>(length) >= sizeof options.target_dir)
      refuse_long_name(run, entry);
  }
  join_target_name(run, entry, options);
}

bool make_target_directories(run_record& run, const file_entry& entry, run_options& options) {
  if (options.has_dest_path)
    return true;
  if (make_path(options.target_dir) != 0) {
    std::printf("\nUnable to create directory: %s\n", printable(options.target_dir).text);
    note_failure(run.outcome.failure, failure_kind::directory_failed, options.target_dir);
    return false;
  }
  join_target_name(run, entry, options);
  return true;
}

void check_disk_space(run_record& run, run_options& options) {
  // Counted in 64 bits: today's drives hold more than a 32-bit count. The
  // stored sizes (455 of at most 2^31 - 1) cannot wrap it; the available
  // bytes stop at its largest value.
  int64_t required_bytes = 0;
  int64_t available_bytes = 0;
  bool replacing = false;

  int16_t file_count = run.header.file_count;
  for (run.current_index = 0; run.current_index < file_count;
       ++run.current_index) {
    set_entry_skip(run, run.current_index, 0);
    if (!entry_chosen(run, run.current_index))
      continue;
    file_entry entry = read_entry(run, run.current_index);
    form_target_name(run, entry, options);
    if (file_exists(run.target_name)) {
      dos_handle existing = dos_no_handle;
      if (dos_open(run.target_name, dos_read_only, &existing) == dos_ok) {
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
  check_same_targets(run, options);

  if (required_bytes <= available_bytes)
    return;
  std::printf(required_format.text.data(), required_bytes);
  std::printf(available_format.text.data(), static_cast<char>(options.dest_drive), available_bytes);
  if (replacing)
    std::printf("    (counting files that will be replaced)\n");
  fail_exit(run);
}
