// Writes a backup set as the backup program lays one out: the catalogue
// (RESTINFO, or RESTCTRL for a single file) on the first disk, and each
// file's stored bytes as volume files over disk directories disk1, disk2,
// ... of a given capacity. Every catalogue field can be set by hand, so
// that tests can build damaged and unusual sets as well as sound ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lzw_encoder.h"

inline constexpr size_t control_record_bytes = 100;
inline constexpr size_t set_header_bytes = 14;
inline constexpr size_t file_entry_bytes = 144;
// What a disk holds: its data area in bytes, the cluster that each file
// takes whole ones of, and the files its root directory has entries for.
struct disk_room {
  uint32_t bytes = 0;          // 0: no limit
  uint32_t cluster_bytes = 1;  // 1: a file takes its bytes and no more
  uint32_t root_entries = 0;   // 0: no limit
};

// A 3.5-inch high-density floppy as mformat -f 1440 lays it out: 2847
// clusters of one 512-byte sector and 224 root entries. A set laid out by
// bytes alone would not go onto the floppy again: every file's last
// cluster has slack.
inline constexpr disk_room floppy_1440_room{2847 * 512, 512, 224};

// A DOS packed date (bits 15-9 year - 1980, 8-5 month, 4-0 day) and
// time (15-11 hours, 10-5 minutes, 4-0 seconds / 2).
struct dos_stamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// Packed date or time of valid calendar values; nullopt otherwise (the
// year outside 1980..2107, an odd second, ...).
std::optional<uint16_t> dos_date(int year, int month, int day);
std::optional<uint16_t> dos_time(int hour, int minute, int second);
// The local time t as DOS stamps it: seconds rounded down to even, a time
// before 1980 taken as 1980-01-01 00:00:00, one after 2107 as its end.
dos_stamp dos_stamp_of(std::time_t t);
// The moment that a DOS date and time name in local time.
std::time_t local_time_of(dos_stamp stamp);

// The catalogue records, field by field.
struct catalogue_entry {
  uint8_t method = 0;
  uint8_t skip = 0;
  int16_t first_disk = 1;
  std::string path;  // at most 126 bytes
  uint8_t keep_compressed = 0;
  int32_t stored_size = 0;
  int32_t data_offset = 0;
  dos_stamp stamp;
};

struct control_fields {
  std::string dir_part;   // at most 79 bytes
  std::string base_name;  // at most 9 bytes
  std::string extension;  // at most 5 bytes
  uint32_t file_size = 0;
};

// These throw std::invalid_argument when a text does not fit its field.
std::array<uint8_t, file_entry_bytes> encode_file_entry(const catalogue_entry& entry);
std::array<uint8_t, set_header_bytes> encode_set_header(uint16_t header_word, int16_t file_count,
                                                        std::string_view set_name);
std::array<uint8_t, control_record_bytes> encode_control_record(const control_fields& fields);
// A stored path taken apart as the control record holds it: everything up
// to the last '\', '/' or ':', the base name, and the extension from the
// name's last '.'.
control_fields split_control_path(std::string_view path);

// One file of the set, with every catalogue field open to an override.
struct set_file {
  std::vector<uint8_t> data;  // the file's bytes
  std::string path;           // the stored path, e.g. C:\DOCS\A.TXT
  uint8_t method = 0;         // 1 compresses data with LZW; other values store it as it is
  bool raw = false;           // data is already the stored form: never compressed
  lzw_options lzw;
  uint8_t skip = 0;
  uint8_t keep_compressed = 0;
  dos_stamp stamp;
  int32_t data_offset = 0;            // also the number of filler bytes, unless filler says otherwise
  std::optional<int32_t> filler;      // filler bytes before the data in the first volume
  std::optional<int16_t> start_disk;  // place the data from this disk on (not before the last one used)
  std::optional<int16_t> first_disk;  // catalogue value; default: the disk where the data begins
  std::optional<int64_t> stored_size; // catalogue value; default: the stored length
};

enum class catalogue_kind { restinfo, restctrl };

struct set_options {
  catalogue_kind kind = catalogue_kind::restinfo;
  // Bytes per disk exactly, catalogue included (0: no limit); unset, each
  // disk is a 1.44 MB floppy (floppy_1440_room).
  std::optional<uint32_t> capacity;
  std::string set_name = "BACKUP";            // RESTINFO only; RESTCTRL takes the base name
  uint16_t header_word = 0;
  std::optional<int16_t> file_count;          // RESTINFO header value; default: the number of files
  std::optional<size_t> catalogue_length;     // cut the catalogue file to this many bytes
};

// Bytes that stand before a file's data in its first volume.
inline constexpr uint8_t filler_byte = 0xF6;

struct disk_file {
  std::string name;  // RESTINFO, RESTCTRL, FILE0001.1, REPORT.2, ...
  std::vector<uint8_t> bytes;
};

// Where one file's stored bytes went.
struct file_placement {
  int first_disk = 1;  // the disk of its first volume
  int last_disk = 1;
};

struct backup_set {
  std::vector<std::vector<disk_file>> disks;  // disks[0] is disk 1; the catalogue comes first
  std::vector<file_placement> placements;
  std::optional<dos_stamp> catalogue_stamp;  // RESTCTRL: the date and time it gives the file
};

// Lays the files out. Throws std::invalid_argument when the files and
// options do not make a set (a field too long, no room for the catalogue,
// not exactly one file for RESTCTRL, ...).
backup_set build_set(const set_options& options, std::span<const set_file> files);

// Writes out/disk1, out/disk2, ... and stamps RESTCTRL. Throws
// std::filesystem::filesystem_error or std::runtime_error.
void write_set(const backup_set& set, const std::filesystem::path& out);
