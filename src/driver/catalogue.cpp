// The backup set's catalogue: RESTCTRL for a single file, RESTINFO for
// many, read from the current directory into the run state, and the
// listing of list mode.

#include <cstdio>
#include <cstring>
#include <span>

#include "dos/bytes.h"
#include "driver/restore.h"
#include "support/drive.h"
#include "support/memory.h"
#include "support/path.h"

namespace {

// Offsets of the RESTCTRL record.
enum : size_t {
  control_dir_part = 0,
  control_dir_part_size = 80,
  control_base_name = 80,
  control_base_name_size = 10,
  control_extension = 90,
  control_extension_size = 6,
  control_file_size = 96,
};

void put_u16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A NUL-terminated text within a fixed field; a field without its NUL
// ends at the field's end.
void get_text(const uint8_t* field, size_t field_size, char* text) {
  size_t length = 0;
  while (length < field_size && field[length] != 0)
    ++length;
  std::memcpy(text, field, length);
  text[length] = '\0';
}

uint8_t* entry_record(const run_record& run, int16_t index) {
  return run.file_table + static_cast<size_t>(index) * file_entry_size;
}

// Reads exactly count bytes from the open catalogue, or ends the run.
void read_catalogue(run_record& run, void* buffer, uint16_t count, const char* failure) {
  uint16_t done = 0;
  if (dos_read(run.source_handle, buffer, count, &done) != dos_ok || done != count)
    fatal_exit(run, failure);
}

void load_control_file(run_record& run) {
  if (dos_open("RESTCTRL", dos_read_only, &run.source_handle) != dos_ok)
    fatal_exit(run, "Unable to open file: RESTCTRL");
  uint8_t record[control_record_size];
  read_catalogue(run, record, sizeof record, "Error reading file: RESTCTRL");
  uint16_t date = 0;
  uint16_t time = 0;
  get_file_datetime(run.source_handle, &date, &time);
  dos_close(run.source_handle);

  char dir_part[control_dir_part_size + 1];
  char base_name[control_base_name_size + 1];
  char extension[control_extension_size + 1];
  get_text(record + control_dir_part, control_dir_part_size, dir_part);
  get_text(record + control_base_name, control_base_name_size, base_name);
  get_text(record + control_extension, control_extension_size, extension);

  run.header.header_word = 0;
  run.header.file_count = 1;
  std::snprintf(run.header.set_name, sizeof run.header.set_name, "%s", base_name);

  run.file_table = mem_alloc_zeroed(file_entry_size);
  if (run.file_table == nullptr)
    fatal_exit(run, "Insufficient memory...");
  uint8_t* entry = run.file_table;
  entry[entry_method] = 0;
  put_u16(entry + entry_first_disk, 1);
  // At most 79 + 9 + 5 characters: the joined path always fits.
  std::snprintf(reinterpret_cast<char*>(entry + entry_path), entry_path_size, "%s%s%s", dir_part,
                base_name, extension);
  put_u32(entry + entry_stored_size, le32(record, control_file_size));
  put_u32(entry + entry_data_offset, 0);
  put_u16(entry + entry_file_date, date);
  put_u16(entry + entry_file_time, time);
}

void load_info_file(run_record& run) {
  if (dos_open("RESTINFO", dos_read_only, &run.source_handle) != dos_ok)
    fatal_exit(run, "Unable to open file: RESTINFO");
  uint8_t header[set_header_size];
  read_catalogue(run, header, sizeof header, "Error reading file: RESTINFO");
  run.header.header_word = le16(header, 0);
  run.header.file_count = static_cast<int16_t>(le16(header, 2));
  get_text(header + 4, 10, run.header.set_name);

  // More than 455 entries would not fit the table's 64 KB segment.
  int16_t file_count = run.header.file_count;
  if (file_count > max_file_count)
    fatal_exit(run, "Insufficient memory...");
  run.file_table = mem_alloc_zeroed(static_cast<uint32_t>(file_count * int32_t{file_entry_size}));
  if (file_count <= 0 || run.file_table == nullptr)
    fatal_exit(run, "Insufficient memory...");
  read_catalogue(run, run.file_table, static_cast<uint16_t>(file_count * file_entry_size),
                 "Error reading file: RESTINFO");
  dos_close(run.source_handle);
}

const char* method_name(uint8_t method, char (&unknown)[8]) {
  if (method == 0)
    return "None";
  if (method == 1)
    return "LZW";
  std::snprintf(unknown, sizeof unknown, "#%u", method);
  return unknown;
}

}  // namespace

void load_catalogue(run_record& run) {
  // The source drive is told that the disk wanted first is the catalogue's,
  // so that a sequence given in any order begins with it.
  if (dos_want_disk(source_drive_number(run), "RESTCTRL") != dos_ok)
    dos_want_disk(source_drive_number(run), "RESTINFO");
  if (file_exists("RESTCTRL"))
    load_control_file(run);
  else if (file_exists("RESTINFO"))
    load_info_file(run);
  else
    fatal_exit(run, "You must be logged to the floppy disk you intend to restore from...");
}

file_entry read_entry(const run_record& run, int16_t index) {
  std::span<const uint8_t> record(entry_record(run, index), file_entry_size);
  file_entry entry{};
  entry.method = record[entry_method];
  entry.skip = record[entry_skip];
  entry.first_disk = static_cast<int16_t>(le16(record, entry_first_disk));
  get_text(record.data() + entry_path, entry_path_size, entry.path);
  entry.keep_compressed = record[entry_keep_compressed];
  entry.stored_size = static_cast<int32_t>(le32(record, entry_stored_size));
  entry.data_offset = static_cast<int32_t>(le32(record, entry_data_offset));
  entry.file_date = le16(record, entry_file_date);
  entry.file_time = le16(record, entry_file_time);
  return entry;
}

void set_entry_skip(run_record& run, int16_t index, uint8_t skip) {
  entry_record(run, index)[entry_skip] = skip;
}

void print_listing_header() {
  std::printf("Num     Size Comp Filename\n");
  std::printf("--- -------- ---- ---------------------------------------------------\n");
}

void print_listing_row(const run_record& run, const file_entry& entry, int32_t* listed_total) {
  char unknown[8];
  std::printf("%3d %8ld %4s %s\n", run.current_index + 1, static_cast<long>(entry.stored_size),
              method_name(entry.method, unknown), printable(entry.path).text);
  // The total is a 32-bit count and wraps as one.
  *listed_total = static_cast<int32_t>(static_cast<uint32_t>(*listed_total) +
                                       static_cast<uint32_t>(entry.stored_size));
}

void print_listing_end(const run_record& run, int32_t listed_total) {
  std::printf("--- --------\n");
  // With --only, the count is of the files chosen, which alone are listed.
  const int listed_count = run.header.file_count - entries_not_chosen(run);
  std::printf("%3d %8ld\n", listed_count, static_cast<long>(listed_total));
}

printable_name printable(const char* name) {
  printable_name shown{};
  size_t length = 0;
  for (; name[length] != '\0' && length + 1 < sizeof shown.text; ++length) {
    unsigned char c = static_cast<unsigned char>(name[length]);
    shown.text[length] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  shown.text[length] = '\0';
  return shown;
}
