/*
 * Turns a list of files into per-disk lists of volumes in memory, and in a separate step writes
 * those lists out as directories. build_set first fixes the catalogue's size, because the first
 * file starts right behind it on disk 1. It then passes each file through stored_form and
 * disk_filler, which carries the current disk and its used space from one file to the next. The
 * catalogue is encoded only after that, since its entries name the disks the filler chose, and
 * goes in at the front of disk 1. write_set needs nothing but the finished backup_set.
 */
#include "backup_set.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>
#include <stdexcept>

namespace {

// Low byte first whatever the host's own order: 0x1234 becomes 34 12.
void put_u16(std::span<uint8_t> at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first as well. Signed fields arrive cast to unsigned and keep their bit pattern, so -1
// becomes FF FF FF FF.
void put_u32(std::span<uint8_t> at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A NUL-terminated text in a fixed field; the bytes after the NUL stay 0.
void put_text(std::span<uint8_t> field, std::string_view text, const char* what) {
  // Equal length is refused too, because one byte must remain for the NUL: a 10-byte field takes 9
  // bytes of text. Nothing here writes that NUL, so the caller must pass a field that is already
  // zeroed.
  if (text.size() >= field.size())
    throw std::invalid_argument(std::string(what) + " \"" + std::string(text) + "\" is longer than " +
                                std::to_string(field.size() - 1) + " bytes");
  std::copy(text.begin(), text.end(), field.begin());
}

// The century rule matters within the DOS range: 2000 is a leap year, 2100 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table unchecked and must be 1 to 12; dos_date tests it before calling.
int days_in_month(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

}  // namespace

// The year has seven bits, hence 1980 + 127 = 2107 as the last one. 29 February 1996 packs as 16
// << 9 | 2 << 5 | 29 = 0x205D.
std::optional<uint16_t> dos_date(int year, int month, int day) {
  if (year < 1980 || year > 2107 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::optional<uint16_t> dos_time(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  // Five bits hold the seconds in steps of two, so an odd second has no exact form and is refused
  // here; dos_stamp_of rounds down before it calls. 23:59:58 packs as 0xBF7D.
  if (second % 2 != 0) return std::nullopt;
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

dos_stamp dos_stamp_of(std::time_t t) {
  const std::tm* local = std::localtime(&t);
  // A time that localtime cannot convert gets the same stamp as one before 1980.
  if (local == nullptr || local->tm_year + 1900 < 1980) return {*dos_date(1980, 1, 1), 0};
  if (local->tm_year + 1900 > 2107) return {*dos_date(2107, 12, 31), *dos_time(23, 59, 58)};
  return {*dos_date(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday),
          *dos_time(local->tm_hour, local->tm_min, local->tm_sec / 2 * 2)};
}

// mktime normalises fields that are out of range instead of failing on them. An all-zero stamp,
// the default, has month 0 and day 0 and so comes out as 30 November 1979, 00:00.
std::time_t local_time_of(dos_stamp stamp) {
  std::tm local{};
  local.tm_year = (stamp.date >> 9) + 1980 - 1900;
  local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.date & 0x1F;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 0x3F;
  local.tm_sec = (stamp.time & 0x1F) * 2;
  // Negative lets mktime work out whether daylight saving time applied on that date. The 0 left by
  // the initialiser would claim standard time and put summer stamps an hour off in zones that
  // change their clocks.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The fields fill the 144 bytes without a gap, the path taking bytes 4 to 130, so changing one
// width moves each offset after it. Negative disks, sizes and offsets are written as their two's
// complement bits.
std::array<uint8_t, file_entry_bytes> encode_file_entry(const catalogue_entry& entry) {
  std::array<uint8_t, file_entry_bytes> bytes{};
  std::span<uint8_t> record(bytes);
  record[0] = entry.method;
  record[1] = entry.skip;
  put_u16(record.subspan(2, 2), static_cast<uint16_t>(entry.first_disk));
  put_text(record.subspan(4, 127), entry.path, "stored path");
  record[131] = entry.keep_compressed;
  put_u32(record.subspan(132, 4), static_cast<uint32_t>(entry.stored_size));
  put_u32(record.subspan(136, 4), static_cast<uint32_t>(entry.data_offset));
  put_u16(record.subspan(140, 2), entry.stamp.date);
  put_u16(record.subspan(142, 2), entry.stamp.time);
  return bytes;
}

// Two words and a 10-byte name make up the 14 bytes. The count is written as given and is not
// compared with the number of entries that follow.
std::array<uint8_t, set_header_bytes> encode_set_header(uint16_t header_word, int16_t file_count,
                                                        std::string_view set_name) {
  std::array<uint8_t, set_header_bytes> bytes{};
  std::span<uint8_t> header(bytes);
  put_u16(header.subspan(0, 2), header_word);
  put_u16(header.subspan(2, 2), static_cast<uint16_t>(file_count));
  put_text(header.subspan(4, 10), set_name, "set name");
  return bytes;
}

// Widths of 80, 10, 6 and 4 add up to the 100 bytes. A text that is too long throws out of
// put_text, so no truncated record is returned.
std::array<uint8_t, control_record_bytes> encode_control_record(const control_fields& fields) {
  std::array<uint8_t, control_record_bytes> bytes{};
  std::span<uint8_t> record(bytes);
  put_text(record.subspan(0, 80), fields.dir_part, "directory part");
  put_text(record.subspan(80, 10), fields.base_name, "base name");
  put_text(record.subspan(90, 6), fields.extension, "extension");
  put_u32(record.subspan(96, 4), fields.file_size);
  return bytes;
}

// The separator stays with the directory and the dot with the extension, so the three texts joined
// give the path again: C:\DOCS\A.TXT splits into C:\DOCS\, A and .TXT. The dot is looked for in
// the name alone, so one in a directory does not count. Without a dot the extension is empty. The
// size stays 0 until build_set fills it in.
control_fields split_control_path(std::string_view path) {
  size_t name_start = path.find_last_of("\\/:");
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  std::string_view name = path.substr(name_start);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) dot = name.size();
  return {std::string(path.substr(0, name_start)), std::string(name.substr(0, dot)),
          std::string(name.substr(dot)), 0};
}

namespace {

// With raw set, method 1 still goes into a RESTINFO entry while the data passes through untouched,
// which allows hand-made compressed streams.
std::vector<uint8_t> stored_form(const set_file& file) {
  if (file.method == 1 && !file.raw) return lzw_encode(file.data, file.lzw);
  return file.data;
}

// The pattern by which the reader looks for a file's volume on a disk: by
// file number when the header counts two files or more, else by set name.
std::string volume_name(int file_count, std::string_view set_name, size_t file_index, int disk) {
  // The index counts from 0 and the name from 1: the first file's volume on disk 2 is FILE0001.2.
  // The count is the header value, which an override can make differ from the real number of
  // files.
  char name[64];
  if (file_count >= 2)
    std::snprintf(name, sizeof name, "FILE%04zu.%d", file_index + 1, disk);
  else
    std::snprintf(name, sizeof name, "%.*s.%d", static_cast<int>(set_name.size()), set_name.data(), disk);
  return name;
}

// Lays volumes out disk by disk: a file begins where the previous one
// ended, or on the next disk when that one is full, and runs on from
// offset 0 of the next disk's volume. Each volume takes whole clusters and
// one root entry of its disk.
class disk_filler {
 public:
  // Disk 1 starts with the catalogue's clusters and one root entry already taken, though its list
  // is still empty; build_set inserts the catalogue later.
  disk_filler(disk_room room, size_t catalogue_size) : room_(room), used_(in_clusters(catalogue_size)), files_(1) {
    // Also keeps the subtraction in room() from wrapping below zero.
    if (room_.bytes != 0 && used_ > room_.bytes)
      throw std::invalid_argument("the catalogue (" + std::to_string(catalogue_size) +
                                  " bytes) does not fit on a disk of " + std::to_string(room_.bytes) + " bytes");
    disks_.resize(1);
  }

  // Call before place for each file. With no disk given, an empty file may stay on a full disk, as
  // it needs only a root entry. A given disk is not tested for free bytes: if it is full, place
  // puts an empty volume there and carries on with the next disk. Skipped disks keep empty lists.
  void start_on(std::optional<int16_t> start_disk, bool has_bytes) {
    if (!start_disk) {
      if ((has_bytes && room() == 0) || entries_full()) next_disk();
      return;
    }
    if (*start_disk < disk_)
      throw std::invalid_argument("a file cannot start on disk " + std::to_string(*start_disk) +
                                  ": the set has reached disk " + std::to_string(disk_));
    while (disk_ < *start_disk) next_disk();
    // A disk just begun has no entries, so this can only hold when the given disk is the one
    // already reached.
    if (entries_full())
      throw std::invalid_argument("a file cannot start on disk " + std::to_string(*start_disk) +
                                  ": its root directory is full");
  }

  template <typename Name>
  file_placement place(std::span<const uint8_t> bytes, Name&& name_on_disk) {
    file_placement placement;
    placement.first_disk = disk_;
    // The end is tested after a volume is stored, so an empty file still gets one. With a capacity
    // of 1000 and a catalogue of 158 bytes, a 2000-byte file takes 842, 1000 and 158 bytes on
    // disks 1 to 3. Leaving before next_disk means a file that exactly fills a disk adds no empty
    // disk behind it.
    for (size_t pos = 0;;) {
      size_t chunk = std::min(room(), bytes.size() - pos);
      auto part = bytes.subspan(pos, chunk);
      disks_.back().push_back({name_on_disk(disk_), {part.begin(), part.end()}});
      used_ += in_clusters(chunk);
      ++files_;
      pos += chunk;
      if (pos == bytes.size()) break;
      next_disk();
    }
    placement.last_disk = disk_;
    return placement;
  }

  // Call once, after the last place, which needs the list this moves away.
  std::vector<std::vector<disk_file>> take_disks() { return std::move(disks_); }

 private:
  size_t room() const { return room_.bytes == 0 ? std::numeric_limits<size_t>::max() : room_.bytes - used_; }
  // The catalogue counts on disk 1, so a limit of 224 leaves 223 volumes there and 224 on later
  // disks.
  bool entries_full() const { return room_.root_entries != 0 && files_ >= room_.root_entries; }
  // Rounds up: with 512-byte clusters, 600 bytes take 1024. A cluster size of 0 is treated as 1 to
  // avoid dividing by zero.
  size_t in_clusters(size_t bytes) const {
    const size_t cluster = std::max<uint32_t>(room_.cluster_bytes, 1);
    return (bytes + cluster - 1) / cluster * cluster;
  }

  // The list grows in step with the disk number, so disks_.back() is the current disk.
  void next_disk() {
    ++disk_;
    used_ = 0;
    files_ = 0;
    disks_.emplace_back();
  }

  // Must stay declared before used_, whose initialiser calls in_clusters and reads this.
  disk_room room_;
  size_t used_;
  size_t files_;
  int disk_ = 1;
  std::vector<std::vector<disk_file>> disks_;
};

// The control record has no place for these, so they are refused, not silently dropped. method and
// stored_size are allowed: the first still selects compression, the second sets the recorded size.
void check_restctrl_file(const set_file& file) {
  if (file.skip != 0 || file.keep_compressed != 0 || file.data_offset != 0 || file.filler || file.start_disk ||
      file.first_disk)
    throw std::invalid_argument("RESTCTRL holds no skip, keep, offset, filler, disk or first_disk field");
}

// The RESTINFO field is signed, so a negative override such as -1 is accepted; file_size_field
// takes 0 to 4294967295 instead.
int32_t stored_size_field(const set_file& file, size_t stored_length) {
  int64_t size = file.stored_size.value_or(static_cast<int64_t>(stored_length));
  if (size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max())
    throw std::invalid_argument("stored size " + std::to_string(size) + " does not fit RESTINFO's 32-bit field");
  return static_cast<int32_t>(size);
}

uint32_t file_size_field(const set_file& file, size_t stored_length) {
  int64_t size = file.stored_size.value_or(static_cast<int64_t>(stored_length));
  if (size < 0 || size > std::numeric_limits<uint32_t>::max())
    throw std::invalid_argument("file size " + std::to_string(size) + " does not fit RESTCTRL's 32-bit field");
  return static_cast<uint32_t>(size);
}

// files, stored and placements run in parallel by index. One entry is written per file even when
// file_count says otherwise.
std::vector<uint8_t> restinfo_bytes(const set_options& options, int16_t file_count, std::span<const set_file> files,
                                    std::span<const std::vector<uint8_t>> stored,
                                    std::span<const file_placement> placements) {
  auto header = encode_set_header(options.header_word, file_count, options.set_name);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (size_t i = 0; i < files.size(); ++i) {
    const set_file& file = files[i];
    catalogue_entry entry;
    entry.method = file.method;
    entry.skip = file.skip;
    entry.first_disk = file.first_disk.value_or(static_cast<int16_t>(placements[i].first_disk));
    entry.path = file.path;
    entry.keep_compressed = file.keep_compressed;
    entry.stored_size = stored_size_field(file, stored[i].size());
    entry.data_offset = file.data_offset;
    entry.stamp = file.stamp;
    auto record = encode_file_entry(entry);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

}  // namespace

backup_set build_set(const set_options& options, std::span<const set_file> files) {
  bool restctrl = options.kind == catalogue_kind::restctrl;
  if (restctrl && files.size() != 1) throw std::invalid_argument("a RESTCTRL set holds exactly one file");
  if (!restctrl && files.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max()))
    throw std::invalid_argument("too many files for RESTINFO's 16-bit count");

  control_fields control;
  if (restctrl) {
    check_restctrl_file(files[0]);
    control = split_control_path(files[0].path);
  }
  std::string set_name = restctrl ? control.base_name : options.set_name;
  int16_t file_count = restctrl ? int16_t{1} : options.file_count.value_or(static_cast<int16_t>(files.size()));

  // Three files give 14 + 3 * 144 = 446 bytes. catalogue_length can only shorten this, and a
  // shorter catalogue leaves more of disk 1 to the files.
  size_t catalogue_size = restctrl ? control_record_bytes : set_header_bytes + file_entry_bytes * files.size();
  if (options.catalogue_length) catalogue_size = std::min(catalogue_size, *options.catalogue_length);

  const disk_room room = options.capacity ? disk_room{*options.capacity} : floppy_1440_room;
  disk_filler disks(room, catalogue_size);
  std::vector<std::vector<uint8_t>> stored;
  backup_set set;
  for (size_t i = 0; i < files.size(); ++i) {
    const set_file& file = files[i];
    // Setting filler apart from data_offset makes the catalogue's offset disagree with the real
    // one. A negative data_offset needs its own filler, or the check below throws.
    int32_t filler = file.filler.value_or(file.data_offset);
    if (filler < 0) throw std::invalid_argument("a negative number of filler bytes");
    stored.push_back(stored_form(file));
    std::vector<uint8_t> volume_bytes(static_cast<size_t>(filler), filler_byte);
    volume_bytes.insert(volume_bytes.end(), stored.back().begin(), stored.back().end());

    disks.start_on(file.start_disk, !volume_bytes.empty());
    set.placements.push_back(
        disks.place(volume_bytes, [&](int disk) { return volume_name(file_count, set_name, i, disk); }));
  }

  std::vector<uint8_t> catalogue;
  if (restctrl) {
    control.file_size = file_size_field(files[0], stored[0].size());
    auto record = encode_control_record(control);
    catalogue.assign(record.begin(), record.end());
    // The control record has no date field, so the stamp travels as the file's own time.
    set.catalogue_stamp = files[0].stamp;
  } else {
    catalogue = restinfo_bytes(options, file_count, files, stored, set.placements);
  }
  // The cut comes after encoding, so fields in the part cut off are still checked.
  catalogue.resize(catalogue_size);

  set.disks = disks.take_disks();
  auto& first_disk = set.disks.front();
  first_disk.insert(first_disk.begin(), disk_file{restctrl ? "RESTCTRL" : "RESTINFO", std::move(catalogue)});
  return set;
}

namespace {

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Old disk directories would mix with the new set's.
void refuse_old_disks(const std::filesystem::path& out) {
  // The whole name must match: disk12 is refused, disk1.old is not. Numbers beyond the new set's
  // last disk count too.
  static const std::regex disk_dir("disk[0-9]+");
  for (const auto& item : std::filesystem::directory_iterator(out))
    if (std::regex_match(item.path().filename().string(), disk_dir))
      throw std::runtime_error(item.path().string() + " already exists");
}

}  // namespace

// The directory has to exist before it can be searched, and the search comes before the first
// write. A failure later on leaves the directories made so far, and another call with the same
// path then throws.
void write_set(const backup_set& set, const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  refuse_old_disks(out);
  for (size_t d = 0; d < set.disks.size(); ++d) {
    std::filesystem::path dir = out / ("disk" + std::to_string(d + 1));
    std::filesystem::create_directory(dir);
    for (const disk_file& file : set.disks[d]) write_bytes(dir / file.name, file.bytes);
  }
  // Set after the contents are written, since writing would replace the time.
  if (set.catalogue_stamp) {
    auto moment = std::chrono::system_clock::from_time_t(local_time_of(*set.catalogue_stamp));
    std::filesystem::last_write_time(out / "disk1" / "RESTCTRL", std::chrono::file_clock::from_sys(moment));
  }
}
