// The run's record (run_report.h): the program's dos_record_* services,
// the hashing of what it writes to an entry's target, the disks' images
// hashed once, and the JSON document written when the run ends.
#include "dos/run_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "dos/bytes.h"
#include "dos/cp437.h"
#include "dos/devices.h"
#include "dos/disk_numbers.h"
#include "dos/dos_path.h"
#include "dos/dos_time.h"
#include "dos/disk/rescue_map.h"
#include "dos/host_identity.h"
#include "dos/host_image_file.h"
#include "dos/host_report_file.h"
#include "dos/images/foreign_formats.h"
#include "dos/images/formats.h"
#include "dos/machine.h"

#ifndef QUOBRANT_VERSION
#define QUOBRANT_VERSION "1.0.0"
#endif

namespace {

// One read of an image or a volume file while it is hashed.
constexpr size_t hash_chunk_bytes = 65536;

report_state& state() { return machine().report; }

int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

report_entry* entry_in_hand() {
  report_state& s = state();
  if (!s.wanted || s.entry_in_hand < 0 || static_cast<size_t>(s.entry_in_hand) >= s.entries.size()) return nullptr;
  return &s.entries[static_cast<size_t>(s.entry_in_hand)];
}

// --- JSON text ---------------------------------------------------------

// A host string (a path, an argument) as UTF-8: it is taken as UTF-8 where
// it is valid, and each byte that is not is U+FFFD, so that the document
// stays valid whatever bytes the host's names hold.
std::string valid_utf8(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    bool valid = length != 0 && at + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<uint8_t>(text[at + k]) & 0xC0) == 0x80;
    if (valid && length >= 3) {
      const auto second = static_cast<uint8_t>(text[at + 1]);
      // No overlong forms, no surrogates, nothing past U+10FFFF.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
          (lead == 0xF4 && second >= 0x90))
        valid = false;
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

// A JSON string of UTF-8 text: the quote, the backslash and every control
// character escaped (RFC 8259, section 7).
std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string dos_string(std::string_view cp437) { return json_string(cp437_to_utf8(cp437)); }
std::string host_string(std::string_view host) { return json_string(valid_utf8(host)); }

std::string utc_time(int64_t since_epoch) {
  using namespace std::chrono;
  const sys_seconds at{seconds{since_epoch}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{at - day};
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// The stored date and time as they were packed, "YYYY-MM-DDTHH:MM:SS"
// with no zone (DOS kept local time); null for a stamp no calendar holds
// (month 0, February 30th, 25 o'clock), whose packed words stay in
// dos_date and dos_time.
std::string stored_stamp(uint16_t date, uint16_t time) {
  const std::tm fields = unpack_dos_stamp({date, time});
  const int year = fields.tm_year + 1900;
  const int month = fields.tm_mon + 1;
  const std::chrono::year_month_day day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
  if (!day.ok() || fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 59) return "null";
  char text[80];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", year, month, fields.tm_mday, fields.tm_hour,
                fields.tm_min, fields.tm_sec);
  return text;
}

const char* status_word(dos_entry_status status) {
  switch (status) {
    case dos_entry_status::restored: return "restored";
    case dos_entry_status::damaged: return "damaged";
    case dos_entry_status::not_restored: return "not restored";
    case dos_entry_status::not_chosen: return "not chosen";
    case dos_entry_status::not_tried: break;
  }
  return "not tried";
}

std::string method_word(uint8_t method) {
  if (method == 0) return "None";
  if (method == 1) return "LZW";
  return "#" + std::to_string(method);
}

template <typename pair_list>
std::string ranges_json(const pair_list& ranges) {
  std::string out = "[";
  for (size_t at = 0; at < ranges.size(); ++at) {
    if (at > 0) out += ", ";
    out += "[" + std::to_string(ranges[at].first) + ", " + std::to_string(ranges[at].second) + "]";
  }
  return out + "]";
}

template <typename value>
std::string optional_number(const std::optional<value>& number) {
  return number ? std::to_string(*number) : "null";
}

std::string optional_string(const std::optional<std::string>& text, bool host) {
  if (!text) return "null";
  return host ? host_string(*text) : json_string(*text);
}

// --- the disks ---------------------------------------------------------

struct image_facts {
  std::string format;
  std::optional<uint64_t> bytes;
  std::optional<std::string> sha256;
};

// The sectors that a rescue map leaves unfinished, within the image.
void mapped_sectors(const std::string& map_path, uint64_t image_bytes, sector_notes& notes) {
  std::unique_ptr<host_image_file> file;
  std::string why;
  if (map_path.empty() || open_host_image_file(map_path, &file, &why) != dos_ok) return;
  std::string text(rescue_map_most_bytes, '\0');
  text.resize(file->read_at(0, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size())));
  rescue_map map;
  if (!parse_rescue_map(text, &map, &why)) return;
  const uint64_t sectors = (image_bytes + dos_sector_bytes - 1) / dos_sector_bytes;
  for (const byte_area& area : map.unfinished) {
    const uint64_t first = area.begin / dos_sector_bytes;
    if (first >= sectors) break;
    const uint64_t end = std::min(area.end, image_bytes);
    const uint64_t last = std::min(sectors, (end + dos_sector_bytes - 1) / dos_sector_bytes) - 1;
    if (last >= first) notes.unreadable(first, last);
  }
}

// A format that quobrant does not read, as the refusals name it, without
// its article ("JV3 image"); "" for none.
std::string foreign_format_name(std::span<const uint8_t> head, uint64_t file_bytes) {
  const foreign_format* foreign = foreign_format_of(head, file_bytes);
  if (foreign == nullptr) return {};
  std::string_view what = foreign->what;
  for (const std::string_view article : {"a ", "an "})
    if (what.substr(0, article.size()) == article) what.remove_prefix(article.size());
  return std::string(what);
}

// Reads the image file through the seam that the drives read it with, a
// chunk at a time: its format from its first bytes, its size and digest.
// A file that another tool decoded for the run (decoded_from) may be in
// a format that only the refusals name.
image_facts hash_image(const std::string& host_path, bool decoded_from = false) {
  image_facts facts;
  std::unique_ptr<host_image_file> file;
  std::string why;
  if (open_host_image_file(host_path, &file, &why) != dos_ok) {
    facts.format = "device";
    return facts;
  }
  std::vector<uint8_t> chunk(hash_chunk_bytes);
  sha256 hash;
  uint64_t offset = 0;
  std::vector<uint8_t> head_bytes;
  for (;;) {
    const size_t got = file->read_at(offset, chunk);
    if (offset == 0 && decoded_from) head_bytes.assign(chunk.begin(), chunk.begin() + std::min(got, foreign_signature_bytes));
    if (offset == 0) {
      const std::span<const uint8_t> head(chunk.data(), std::min(got, floppy_signature_bytes));
      const floppy_format* format = own_floppy_format_of_file(host_path, head);
      // A squeezed image, or a format that only libdsk reads, by its magic.
      const archive_format* other = format != nullptr ? format : archive_format_by_magic(head);
      facts.format = other != nullptr ? std::string(other->name) : "raw image";
    }
    hash.update(std::span<const uint8_t>(chunk.data(), got));
    offset += got;
    if (got < chunk.size()) break;
  }
  facts.bytes = offset;
  facts.sha256 = sha256_hex(hash.finish());
  if (decoded_from && facts.format == "raw image") {
    if (std::string foreign = foreign_format_name(head_bytes, offset); !foreign.empty()) facts.format = std::move(foreign);
  }
  return facts;
}

// A root file of a directory disk, hashed through the disk itself.
std::optional<std::string> hash_disk_file(dos_disk& disk, const std::string& name, uint64_t* bytes) {
  std::unique_ptr<dos_file> file;
  if (disk.open({name}, dos_read_only, &file) != dos_ok) return std::nullopt;
  std::vector<uint8_t> chunk(hash_chunk_bytes / 2);
  sha256 hash;
  for (;;) {
    uint16_t done = 0;
    if (file->read(chunk, &done) != dos_ok) return std::nullopt;
    hash.update(std::span<const uint8_t>(chunk.data(), done));
    *bytes += done;
    if (done < chunk.size()) break;
  }
  return sha256_hex(hash.finish());
}

std::optional<int32_t> held_disk(drive_slot& slot, size_t index, const std::string& stem) {
  if (stem.empty()) return std::nullopt;
  std::vector<std::string> names;
  if (index < slot.root_names.size() && slot.root_names[index]) {
    names = *slot.root_names[index];
  } else {
    slot.disks[index]->root_names(&names);
    if (index != slot.inserted) slot.disks[index]->taken_out();
  }
  std::optional<int32_t> lowest;
  for (const std::string& name : names) {
    const std::optional<int32_t> number = disk_number_of(stem, name);
    if (number && (!lowest || *number < *lowest)) lowest = number;
  }
  return lowest;
}

reported_disk describe_disk(drive_slot& slot, char letter, size_t index) {
  reported_disk disk;
  disk.drive = letter;
  disk.position = index + 1;
  disk.path = given_path(slot, index);
  if (index < slot.given_as.size() && !slot.given_as[index].empty()) disk.path = slot.given_as[index];
  dos_disk& held = *slot.disks[index];
  disk.refusal = std::string(held.refusal());
  if (is_host_directory_disk(held)) {
    disk.format = "directory";
    const std::vector<std::vector<std::string>>& read = state().files_read;
    uint64_t bytes = 0;
    if (index < read.size()) {
      for (const std::string& name : read[index]) {
        if (std::optional<std::string> digest = hash_disk_file(held, name, &bytes))
          disk.volume_sha256.emplace_back(name, *digest);
      }
    }
    disk.bytes = bytes;
  } else {
    image_facts facts = hash_image(held.host_path().empty() ? given_path(slot, index) : held.host_path());
    disk.format = std::move(facts.format);
    disk.bytes = facts.bytes;
    disk.sha256 = std::move(facts.sha256);
  }
  // The image that the run read was decoded from the file the person
  // gave: the record describes that file, and what was read beside it.
  std::optional<uint64_t> read_bytes = disk.bytes;
  if (index < slot.decoded_from.size() && !slot.decoded_from[index].empty()) {
    image_facts given = hash_image(slot.decoded_from[index], true);
    disk.read_as = reported_image{std::move(disk.format), disk.bytes, std::move(disk.sha256)};
    disk.format = std::move(given.format);
    disk.bytes = given.bytes;
    disk.sha256 = std::move(given.sha256);
  }
  disk.holds_disk = disk.refusal.empty() ? held_disk(slot, index, state().volume_stem) : std::nullopt;
  // What the disk knows (the reads that failed, its format's flags, a
  // short image's tail), with its map's unfinished sectors; the disk is
  // read for it as a use of it is, and leaves its drive again after.
  sector_notes notes;
  held.note_known_sectors(notes);
  if (index != slot.inserted) held.taken_out();
  if (index < slot.map_paths.size() && read_bytes) mapped_sectors(slot.map_paths[index], *read_bytes, notes);
  disk.unreadable_sectors = notes.unreadable_ranges();
  disk.later_revolution_sectors = notes.later_revolution_count();
  return disk;
}

std::string disk_json(const reported_disk& disk) {
  std::string out = "    {\"drive\": " + json_string(std::string(1, disk.drive)) +
                    ", \"position\": " + std::to_string(disk.position) + ", \"path\": " + host_string(disk.path) +
                    ", \"format\": " + json_string(disk.format) + ", \"bytes\": " + optional_number(disk.bytes) +
                    ", \"sha256\": ";
  if (disk.format == "directory") {
    out += "{";
    for (size_t at = 0; at < disk.volume_sha256.size(); ++at)
      out += (at > 0 ? ", " : "") + dos_string(disk.volume_sha256[at].first) + ": " +
             json_string(disk.volume_sha256[at].second);
    out += "}";
  } else {
    out += optional_string(disk.sha256, false);
  }
  out += ", \"holds_disk\": " + optional_number(disk.holds_disk) +
         ", \"unreadable_sectors\": " + ranges_json(disk.unreadable_sectors) +
         ", \"later_revolution_sectors\": " + std::to_string(disk.later_revolution_sectors);
  if (disk.read_as) {
    out += ", \"read_as\": {\"format\": " + json_string(disk.read_as->format) +
           ", \"bytes\": " + optional_number(disk.read_as->bytes) +
           ", \"sha256\": " + optional_string(disk.read_as->sha256, false) + "}";
  }
  if (!disk.refusal.empty()) out += ", \"refusal\": " + host_string(disk.refusal);
  return out + "}";
}

// --- the command line --------------------------------------------------

using given_names = std::vector<std::pair<std::string, std::string>>;  // path given, name given as

// The first path of named that begins a value in the argument (after an
// '=', as in L=PATH), and ends there or goes on into what lies beside it
// (PATH.map, PATH/NAME), replaced by its given name.
void name_given_path(std::string& argument, const given_names& named) {
  for (const auto& [path, name] : named) {
    for (size_t equals = argument.find('='); equals != std::string::npos; equals = argument.find('=', equals + 1)) {
      const size_t start = equals + 1;
      const size_t end = start + path.size();
      if (argument.compare(start, path.size(), path) != 0) continue;
      if (end < argument.size() && argument[end] != '/' && argument[end] != '.') continue;
      argument.replace(start, path.size(), name);
      return;
    }
  }
}

bool only_names_a_disk(std::string_view option) {
  return option == "--given-as" || option == "--decoded-from" || option.starts_with("--given-as=") ||
         option.starts_with("--decoded-from=");
}

// The command line as the record gives it. A disk that --given-as names
// is named so in every argument that gave its path (its --drive, its
// --map beside it), and --given-as and --decoded-from, which only say so,
// are left out: a caller that gives the program paths of its own (the
// web page) leaves none of them in the record.
std::vector<std::string> recorded_command_line(const std::vector<std::string>& arguments) {
  given_names named;
  for (const drive_slot& slot : machine().drives) {
    for (size_t index = 0; index < slot.given_as.size(); ++index)
      if (!slot.given_as[index].empty()) named.emplace_back(given_path(slot, index), slot.given_as[index]);
  }
  if (named.empty()) return arguments;
  // The longest path first: an image's own before the folder that holds it.
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::vector<std::string> out;
  bool options = true;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (at == 0 || !options) {
      out.push_back(argument);
      continue;
    }
    if (argument == "--") options = false;
    if (only_names_a_disk(argument)) {
      if (argument.find('=') == std::string::npos) ++at;  // its value follows
      continue;
    }
    out.push_back(argument);
    name_given_path(out.back(), named);
  }
  return out;
}

// --- the files ---------------------------------------------------------

std::string file_json(const report_entry& entry) {
  std::string out = "    {\"path\": " + dos_string(entry.path) +
                    ", \"target\": " + (entry.target.empty() ? "null" : dos_string(entry.target)) +
                    ", \"host_path\": " + optional_string(entry.host_path, true) +
                    ", \"size\": " + std::to_string(entry.size) +
                    ", \"date\": " + stored_stamp(entry.date, entry.time) +
                    ", \"dos_date\": " + std::to_string(entry.date) + ", \"dos_time\": " + std::to_string(entry.time) +
                    ", \"method\": " + json_string(method_word(entry.method)) + ", \"sha256\": ";
  out += entry.digest ? json_string(sha256_hex(*entry.digest)) : "null";
  out += ", \"bytes_written\": " + (entry.digest ? std::to_string(entry.bytes_written) : std::string("null"));
  out += ", \"status\": " + json_string(status_word(entry.status));
  const bool restored = entry.status == dos_entry_status::restored;
  out += ", \"reason\": " + (restored ? std::string("null") : dos_string(entry.reason));
  out += ", \"damaged_ranges\": " + ranges_json(entry.damaged_ranges);
  out += ", \"disks\": [";
  for (size_t at = 0; at < entry.disks.size(); ++at) out += (at > 0 ? ", " : "") + std::to_string(entry.disks[at]);
  return out + "]}";
}

template <typename item, typename renderer>
std::string json_list(const std::vector<item>& items, renderer render) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (size_t at = 0; at < items.size(); ++at) out += render(items[at]) + (at + 1 < items.size() ? ",\n" : "\n");
  return out + "  ]";
}

// The entries the run never came to, and the one it ended in.
void settle_entries() {
  report_state& s = state();
  for (size_t at = 0; at < s.entries.size(); ++at) {
    report_entry& entry = s.entries[at];
    if (entry.status_told) continue;
    if (static_cast<int16_t>(at) == s.entry_in_hand && s.ended && s.status != 0) {
      entry.status = dos_entry_status::not_restored;
      entry.reason = "the run ended in this file";
      entry.digest.reset();
      entry.host_path.reset();
    } else if (entry.passed_over) {
      entry.reason = "marked in the catalogue to be passed over";
    } else if (entry.reason.empty()) {
      entry.reason = "the run did not come to it";
    }
  }
}

}  // namespace

// --- the services --------------------------------------------------------

void keep_run_report() { state().wanted = true; }
bool run_report_wanted() { return state().wanted; }

void dos_record_set(const char* kind, const char* name, int16_t file_count, const char* volume_stem) {
  report_state& s = state();
  if (!s.wanted) return;
  s.has_set = true;
  s.set_kind = kind;
  s.set_name = name;
  s.file_count = file_count;
  s.volume_stem = volume_stem;
  s.entries.clear();
}

void dos_record_entry(const char* path, uint32_t stored_size, uint16_t date, uint16_t time, uint8_t method,
                      bool passed_over) {
  report_state& s = state();
  if (!s.wanted) return;
  report_entry entry;
  entry.path = path;
  entry.size = stored_size;
  entry.date = date;
  entry.time = time;
  entry.method = method;
  entry.passed_over = passed_over;
  s.entries.push_back(std::move(entry));
}

void dos_record_turn(int16_t index) {
  if (state().wanted) state().entry_in_hand = index;
}

void dos_record_disk(int16_t disk) {
  report_entry* entry = entry_in_hand();
  if (entry == nullptr) return;
  if (std::find(entry->disks.begin(), entry->disks.end(), disk) == entry->disks.end()) entry->disks.push_back(disk);
}

void dos_record_target(const char* target, dos_handle handle) {
  report_entry* entry = entry_in_hand();
  if (entry == nullptr) return;
  entry->target = target;
  report_hashing hashing;
  hashing.handle = handle;
  hashing.entry = state().entry_in_hand;
  dos_path parsed;
  if (handle < handle_count && parse_dos_path(target, machine().current_drive, &parsed) == dos_ok &&
      device_for_name(target) == device_count) {
    hashing.drive = parsed.drive;
    hashing.names = parsed.names;
  }
  std::erase_if(state().hashing, [handle](const report_hashing& h) { return h.handle == handle; });
  state().hashing.push_back(std::move(hashing));
}

void dos_record_damaged(int64_t first, int64_t last) {
  report_entry* entry = entry_in_hand();
  if (entry == nullptr) return;
  std::vector<std::pair<int64_t, int64_t>>& ranges = entry->damaged_ranges;
  // Adjacent sectors make one range.
  if (!ranges.empty() && ranges.back().second + 1 == first) ranges.back().second = last;
  else ranges.emplace_back(first, last);
}

void dos_record_outcome(dos_entry_status status, const char* reason) {
  report_entry* entry = entry_in_hand();
  if (entry == nullptr) return;
  entry->status = status;
  entry->status_told = true;
  entry->reason = reason == nullptr ? "" : reason;
  // A file that is gone has no checksum to give; a damaged one keeps the
  // digest of what it holds, zeros included.
  if (status == dos_entry_status::not_restored || status == dos_entry_status::not_chosen) {
    entry->digest.reset();
    entry->host_path.reset();
  }
}

// --- the layer's side ------------------------------------------------------

void report_run_started(std::vector<std::string> command_line) {
  state().command_line = std::move(command_line);
  state().started = seconds_now();
}

void report_handle_written(dos_handle handle, const void* buffer, uint16_t count) {
  for (report_hashing& hashing : state().hashing) {
    if (hashing.handle != handle) continue;
    hashing.hash.update(std::span(static_cast<const uint8_t*>(buffer), count));
    hashing.bytes += count;
    return;
  }
}

void report_handle_closed(dos_handle handle) {
  std::vector<report_hashing>& all = state().hashing;
  const auto found =
      std::find_if(all.begin(), all.end(), [handle](const report_hashing& h) { return h.handle == handle; });
  if (found == all.end()) return;
  report_state& s = state();
  if (found->entry >= 0 && static_cast<size_t>(found->entry) < s.entries.size()) {
    report_entry& entry = s.entries[static_cast<size_t>(found->entry)];
    entry.digest = found->hash.finish();
    entry.bytes_written = found->bytes;
    dos_disk* disk = nullptr;
    if (!found->names.empty() && disk_in_drive(found->drive, &disk) == dos_ok)
      entry.host_path = disk->host_name_of(found->names);
  }
  all.erase(found);
}

void report_source_file_read(size_t disk_index, const dos_names& names) {
  report_state& s = state();
  if (!s.wanted || names.size() != 1) return;
  if (s.files_read.size() <= disk_index) s.files_read.resize(disk_index + 1);
  std::vector<std::string>& read = s.files_read[disk_index];
  if (std::find(read.begin(), read.end(), names[0]) == read.end()) read.push_back(names[0]);
}

std::vector<reported_disk> reported_disks() {
  report_state& s = state();
  if (!s.disks) {
    std::vector<reported_disk> disks;
    const uint8_t drive = machine().start_drive;
    drive_slot& slot = machine().drives[drive];
    for (size_t index = 0; index < slot.disks.size(); ++index)
      disks.push_back(describe_disk(slot, static_cast<char>('A' + drive), index));
    s.disks = std::move(disks);
  }
  return *s.disks;
}

std::string render_run_report() {
  report_state& s = state();
  settle_entries();
  std::string out = "{\n  \"tool\": {\"name\": \"quobrant\", \"version\": " + json_string(QUOBRANT_VERSION) + "},\n";
  out += "  \"command_line\": [";
  const std::vector<std::string> command_line = recorded_command_line(s.command_line);
  for (size_t at = 0; at < command_line.size(); ++at) out += (at > 0 ? ", " : "") + host_string(command_line[at]);
  out += "],\n  \"started\": " + json_string(utc_time(s.started)) + ",\n  \"ended\": " +
         (s.ended ? json_string(utc_time(s.ended_at)) : std::string("null")) + ",\n  \"status\": " +
         (s.ended ? std::to_string(s.status) : std::string("null")) + ",\n  \"set\": ";
  if (s.has_set)
    out += "{\"kind\": " + json_string(s.set_kind) + ", \"name\": " + dos_string(s.set_name) +
           ", \"file_count\": " + std::to_string(s.file_count) + "}";
  else
    out += "null";
  out += ",\n  \"disks\": " + json_list(reported_disks(), disk_json);
  out += ",\n  \"files\": " + json_list(s.entries, file_json) + "\n}\n";
  return out;
}

bool report_run_ended(uint8_t status) {
  report_state& s = state();
  if (!s.wanted || s.ended) return true;
  s.ended = true;
  s.status = status;
  s.ended_at = seconds_now();
  if (s.path.empty()) return true;
  std::string why;
  // FILE may lie in a destination's folder: a file that the run restored
  // at that very name is kept, not replaced by the record of it.
  const std::optional<host_identity> standing = identity_of(s.path);
  if (standing && machine().created.made(*standing)) {
    std::fprintf(stderr, "quobrant: --report %s: not written: a file that this run restored is there\n",
                 valid_utf8(s.path).c_str());
    return false;
  }
  if (host_write_report_file(s.path, render_run_report(), &why) == dos_ok) return true;
  std::fprintf(stderr, "quobrant: --report %s: not written: %s\n", valid_utf8(s.path).c_str(), why.c_str());
  return false;
}
