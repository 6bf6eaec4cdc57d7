// The host options: the parser of the command line's host part, the checks
// that only the whole command line allows, and the --help text for them.
#include "dos/host_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk/unusable_disk.h"
#include "dos/host.h"
#include "dos/host_files.h"
#include "dos/host_identity.h"
#include "dos/images/formats.h"

std::optional<uint8_t> parse_drive_letter(std::string_view text) {
  if (text.size() == 2 && text[1] == ':') text.remove_suffix(1);
  if (text.size() != 1) return std::nullopt;
  const char c = text[0];
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a');
  return std::nullopt;
}

namespace {

// What DOS can address.
constexpr uint32_t most_memory = 1024 * 1024;

std::optional<uint64_t> parse_count(std::string_view text, uint64_t limit) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One option taken apart: its name, its value (if any) and how to name it
// in a message.
struct option_text {
  std::string_view name;
  std::string_view value;
  bool has_value;
  std::string shown;
};

// A --drive whose disk could not be opened, kept until the whole command
// line tells whether --keep-going lets the run go on without it.
// Under --salvage it is opened again in doubt (path, with its map): a
// disk whose checksum fails is read all the same in its stand-in's place.
struct disk_refusal {
  uint8_t letter;
  std::string shown;
  std::string reason;
  std::string path;
  std::string map;
  std::shared_ptr<dos_disk> stand_in;
};

// A --drive path that names nothing, kept while --bag may make it the
// bag's new folder.
struct missing_disk {
  uint8_t letter;
  std::string shown;
  std::string reason;
  std::string path;
};

class option_parser {
 public:
  option_parser(std::span<const std::string_view> arguments, host_command* command, std::string* error)
      : arguments_(arguments), command_(command), error_(error) {}

  bool parse();

 private:
  bool parse_option(size_t* index);
  bool apply(const option_text& option);
  bool apply_drive(const option_text& option);
  bool apply_current(const option_text& option);
  bool apply_free(const option_text& option);
  bool apply_map(const option_text& option);
  bool apply_device(const option_text& option);
  bool apply_memory(const option_text& option);
  bool apply_only(const option_text& option);
  bool check_whole();
  bool open_image_folders();
  void give_working_directory_of_images();
  bool check_refused_disks();
  void read_refused_in_doubt();
  void say_salvage_reads_refused();
  bool check_no_drive_is_a_source_disk();
  bool check_report_path();
  bool check_missing_disks();
  bool find_bag_destination();
  bool check_bag_folder();
  bool check_bag_outside_sources(const std::string& shown);
  bool check_report_outside_bag();
  bool make_bag();
  bool fail(const std::string& shown, std::string_view reason) {
    *error_ = shown + ": " + std::string(reason);
    return false;
  }

  std::span<const std::string_view> arguments_;
  host_command* command_;
  std::string* error_;
  std::vector<disk_refusal> refusals_;
  // --bag, seen anywhere among the host options, and the drive that the
  // program's destination names.
  bool bag_requested_ = false;
  std::optional<uint8_t> bag_drive_;
  std::string bag_folder_;
  std::vector<missing_disk> missing_disks_;
};

bool option_parser::parse() {
  // Known before the --drive options are opened: with --bag, the
  // destination's folder may be one that the bag is yet to make.
  for (const std::string_view argument : arguments_) {
    if (argument == "--") break;
    if (argument == "--bag") bag_requested_ = true;
  }
  for (size_t i = 0; i < arguments_.size(); ++i) {
    const std::string_view argument = arguments_[i];
    if (argument == "--") {
      for (++i; i < arguments_.size(); ++i) command_->program_arguments.push_back(i);
      break;
    }
    if (argument.substr(0, 2) != "--") {
      command_->program_arguments.push_back(i);
      continue;
    }
    if (!parse_option(&i)) return false;
    if (command_->request != host_request::run) return true;
  }
  return check_whole();
}

// The options that are switches; every other one takes a value.
bool is_switch(std::string_view name) {
  return name == "help" || name == "version" || name == "keep-going" || name == "salvage" || name == "bag";
}

bool takes_value(std::string_view name) { return !is_switch(name); }

bool option_parser::parse_option(size_t* index) {
  const std::string_view argument = arguments_[*index];
  option_text option{argument.substr(2), {}, false, std::string(argument)};
  if (const size_t equals = option.name.find('='); equals != std::string_view::npos) {
    option.value = option.name.substr(equals + 1);
    option.name = option.name.substr(0, equals);
    option.has_value = true;
  } else if (takes_value(option.name) && *index + 1 < arguments_.size()) {
    option.value = arguments_[++*index];
    option.has_value = true;
    option.shown += ' ';
    option.shown += option.value;
  }
  return apply(option);
}

bool option_parser::apply(const option_text& option) {
  if (is_switch(option.name)) {
    if (option.has_value) return fail(option.shown, "takes no value");
    dos_program_settings& program = command_->settings.program;
    if (option.name == "keep-going") program.keep_going = true;
    else if (option.name == "salvage") program.keep_going = program.salvage = true;
    else if (option.name == "bag") bag_requested_ = true;
    else command_->request = option.name == "help" ? host_request::help : host_request::version;
    return true;
  }
  const bool known = option.name == "drive" || option.name == "current" || option.name == "free" ||
                     option.name == "device" || option.name == "memory" || option.name == "map" ||
                     option.name == "report" || option.name == "only";
  if (!known) return fail("--" + std::string(option.name), "unknown host option");
  if (!option.has_value) return fail(option.shown, "needs a value");
  if (option.name == "drive") return apply_drive(option);
  if (option.name == "current") return apply_current(option);
  if (option.name == "free") return apply_free(option);
  if (option.name == "map") return apply_map(option);
  if (option.name == "device") return apply_device(option);
  if (option.name == "report") {
    command_->settings.report_path = option.value;
    command_->settings.report_option = option.shown;
    return true;
  }
  if (option.name == "only") return apply_only(option);
  return apply_memory(option);
}

// Splits "KEY=VALUE" with a non-empty VALUE.
bool split_assignment(std::string_view text, std::string_view* key, std::string_view* value) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals + 1 == text.size()) return false;
  *key = text.substr(0, equals);
  *value = text.substr(equals + 1);
  return true;
}

// LETTER=PATH: the drive, and the path in *path; nullopt when the value
// is not one.
std::optional<uint8_t> drive_assignment(std::string_view value, std::string_view* path) {
  std::string_view letter_text;
  return split_assignment(value, &letter_text, path) ? parse_drive_letter(letter_text) : std::nullopt;
}

// A path with * or ? that names nothing: the shell expands a pattern only
// in a word of its own, so "A=disks/*" reaches the program as it was
// typed. Says how to give many images instead: a --drive each, as a loop
// in any POSIX shell makes them.
bool is_unexpanded_pattern(std::string_view path) {
  if (path.find_first_of("*?") == std::string_view::npos) return false;
  return !identity_of(std::string(path));
}

std::string unexpanded_pattern_advice(uint8_t letter, std::string_view path) {
  const char drive = static_cast<char>('A' + letter);
  return std::string("; the shell expands * and ? only in a word of their own, not after ") + drive +
         "=: give each image its own --drive, as this loop does: set --; for image in " + std::string(path) +
         "; do set -- \"$@\" --drive \"" + drive + "=$image\"; done; quobrant \"$@\" ...; or give a folder" +
         " that holds only the images: --drive " + drive + "=FOLDER";
}

// Names as people count them: disk2 before disk10. Runs of digits
// compare by their value, the rest without regard to ASCII case; names
// that compare the same so are ordered as bytes, so that the order is
// one.
int natural_compare(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t end_i = i, end_j = j;
      while (end_i < a.size() && digit(a[end_i])) ++end_i;
      while (end_j < b.size() && digit(b[end_j])) ++end_j;
      std::string_view x = a.substr(i, end_i - i), y = b.substr(j, end_j - j);
      const std::string_view x_value = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view y_value = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (x_value.size() != y_value.size()) return x_value.size() < y_value.size() ? -1 : 1;
      if (const int order = x_value.compare(y_value); order != 0) return order;
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      i = end_i;
      j = end_j;
      continue;
    }
    if (lower(a[i]) != lower(b[j])) return lower(a[i]) < lower(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return a.compare(b);
}

// The images of a host folder that holds disk images and no file of a
// disk of a set, in natural order; none for any other path. A folder
// where a disk's files were copied holds its catalogue or volume files,
// whose names are no image's, and stays a disk; names that begin with a
// dot (a file manager's own) are no DOS file's and are passed over.
std::vector<std::string> images_of_folder(const std::shared_ptr<dos_disk>& folder, std::string_view path) {
  std::vector<std::string> names;
  if (!folder || !is_host_directory_disk(*folder) || folder->root_names(&names) != 0) return {};
  std::erase_if(names, [](const std::string& name) { return name.empty() || name[0] == '.'; });
  const bool only_images = std::all_of(names.begin(), names.end(), named_as_disk_image);
  if (names.empty() || !only_images) return {};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return natural_compare(a, b) < 0; });
  // The working directory's images are named as the user sees them there.
  if (path == ".") return names;
  std::string directory(path);
  if (directory.back() != '/') directory += '/';
  for (std::string& name : names) name = directory + name;
  return names;
}

bool option_parser::apply_drive(const option_text& option) {
  std::string_view path;
  const auto letter = drive_assignment(option.value, &path);
  if (!letter) return fail(option.shown, "expected a drive letter A to Z, '=' and a host directory or disk image");
  std::string reason;
  std::shared_ptr<dos_disk> disk = open_host_disk(std::string(path), &reason);
  if (!disk && is_unexpanded_pattern(path)) reason += unexpanded_pattern_advice(*letter, path);
  // A path that names nothing is a slip in the command, never a damaged
  // disk: it is refused whatever the options. A disk that is there but
  // cannot be used keeps its place as a stand-in; the whole command line
  // decides whether the run may go on without it.
  host_settings& settings = command_->settings;
  const bool missing = !disk && !identity_of(std::string(path));
  if (missing && !(bag_requested_ && settings.drives[*letter].disks.empty())) return fail(option.shown, reason);
  if (missing) {
    missing_disks_.push_back({*letter, option.shown, reason, std::string(path)});
    disk = std::make_shared<unusable_disk>(std::string(path), reason);
  } else if (!disk) {
    disk = std::make_shared<unusable_disk>(std::string(path), reason);
    refusals_.push_back({*letter, option.shown, reason, std::string(path), {}, disk});
  }
  if (settings.drives[*letter].disks.empty()) settings.first_disk_option[*letter] = option.shown;
  if (settings.drives[*letter].disks.size() == 1) settings.second_disk_option[*letter] = option.shown;
  // Only a drive's first disk is in it at start.
  if (!settings.drives[*letter].disks.empty()) disk->taken_out();
  settings.drives[*letter].disks.push_back(std::move(disk));
  settings.disk_paths[*letter].emplace_back(path);
  settings.last_disk_path[*letter] = path;
  settings.last_disk_mapped[*letter] = false;
  return true;
}

// A rescue map for the disk image that the drive's last --drive gave: that
// disk is opened again with the map.
bool option_parser::apply_map(const option_text& option) {
  std::string_view path;
  const auto letter = drive_assignment(option.value, &path);
  if (!letter) return fail(option.shown, "expected a drive letter A to Z, '=' and a GNU ddrescue map file");
  host_settings& settings = command_->settings;
  std::vector<std::shared_ptr<dos_disk>>& disks = settings.drives[*letter].disks;
  const std::string drive = std::string(1, static_cast<char>('A' + *letter)) + ":";
  if (disks.empty()) return fail(option.shown, "no --drive for " + drive + " before it");
  if (settings.last_disk_mapped[*letter]) return fail(option.shown, "the last disk of " + drive + " has a map already");
  // A disk refused without its map is refused with it too: the map only
  // marks sectors unreadable.
  if (!disks.back()->refusal().empty()) {
    settings.last_disk_mapped[*letter] = true;
    return true;
  }
  std::string reason;
  std::shared_ptr<dos_disk> disk = open_host_disk(settings.last_disk_path[*letter], std::string(path), &reason);
  // As at --drive: a map that names nothing is a slip; a disk that the
  // map leaves unusable (its root directory, both FATs unreadable), or a
  // map that cannot be read, waits for the whole command line.
  if (!disk && !identity_of(std::string(path))) return fail(option.shown, reason);
  if (!disk) {
    disk = std::make_shared<unusable_disk>(settings.last_disk_path[*letter], reason);
    refusals_.push_back({*letter, option.shown, reason, settings.last_disk_path[*letter], std::string(path), disk});
  }
  if (disks.size() > 1) disk->taken_out();
  disks.back() = std::move(disk);
  settings.last_disk_mapped[*letter] = true;
  std::vector<std::string>& maps = settings.drives[*letter].map_paths;
  maps.resize(disks.size());
  maps.back() = path;
  return true;
}

bool option_parser::apply_current(const option_text& option) {
  const auto letter = parse_drive_letter(option.value);
  if (!letter) return fail(option.shown, "expected a drive letter A to Z");
  command_->settings.current_drive = *letter;
  return true;
}

bool option_parser::apply_free(const option_text& option) {
  std::string_view letter_text;
  std::string_view count_text;
  const bool split = split_assignment(option.value, &letter_text, &count_text);
  const auto letter = split ? parse_drive_letter(letter_text) : std::nullopt;
  const auto bytes = split ? parse_count(count_text, UINT64_MAX) : std::nullopt;
  if (!letter || !bytes) return fail(option.shown, "expected a drive letter A to Z, '=' and a number of bytes");
  // The space check adds the lengths of the files it will replace to the
  // free bytes in a signed 64-bit count; a figure beyond it would wrap.
  if (*bytes > uint64_t{INT64_MAX}) return fail(option.shown, "more than 9223372036854775807 bytes");
  command_->settings.drives[*letter].free_bytes = *bytes;
  command_->settings.free_option[*letter] = option.shown;
  return true;
}

bool option_parser::apply_device(const option_text& option) {
  std::string_view name;
  std::string_view path;
  const dos_device device = split_assignment(option.value, &name, &path) ? device_for_name(name) : device_count;
  if (device == device_count) {
    return fail(option.shown, "expected PRN, LPT1 to LPT3 or COM1 to COM4, '=' and a host path");
  }
  command_->settings.devices[device] = path;
  return true;
}

bool option_parser::apply_memory(const option_text& option) {
  std::string_view digits = option.value;
  uint64_t unit = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
    digits.remove_suffix(1);
    unit = 1024;
  }
  const auto count = parse_count(digits, UINT64_MAX / 1024);
  if (!count) return fail(option.shown, "expected a number of bytes, optionally followed by K");
  if (*count * unit > most_memory) return fail(option.shown, "more than the 1024K that DOS can address");
  command_->settings.memory = static_cast<uint32_t>(*count * unit);
  return true;
}

// A DOS path or name, * and ? as DOS takes them; the program matches it
// against the set's catalogue, which it alone reads.
bool option_parser::apply_only(const option_text& option) {
  const std::string_view pattern = option.value;
  const bool control = std::any_of(pattern.begin(), pattern.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (pattern.empty() || control) {
    return fail(option.shown, "expected a DOS path or name, with * and ? as DOS takes them");
  }
  command_->settings.program.only.emplace_back(pattern);
  return true;
}

// What only the whole command line can tell.
// A folder of disk images given to the source drive (the current one):
// each image, in natural order, is a disk of its sequence in the folder's
// place, as if each had its own --drive. Only the source's: a folder that
// another drive writes into stays a folder, whatever it holds.
bool option_parser::open_image_folders() {
  host_settings& settings = command_->settings;
  const uint8_t current = settings.current_drive;
  std::vector<std::shared_ptr<dos_disk>>& disks = settings.drives[current].disks;
  std::vector<std::string>& paths = settings.disk_paths[current];
  std::vector<std::shared_ptr<dos_disk>> opened;
  std::vector<std::string> opened_paths;
  std::vector<std::string>& maps = settings.drives[current].map_paths;
  maps.resize(disks.size());
  std::vector<std::string> opened_maps;
  for (size_t at = 0; at < disks.size() && at < paths.size(); ++at) {
    const std::vector<std::string> images = images_of_folder(disks[at], paths[at]);
    if (images.empty()) {
      opened.push_back(disks[at]);
      opened_paths.push_back(paths[at]);
      opened_maps.push_back(maps[at]);
      continue;
    }
    opened_maps.resize(opened_maps.size() + images.size());
    for (const std::string& image : images) {
      std::string reason;
      std::shared_ptr<dos_disk> disk = open_host_disk(image, &reason);
      // An image of the folder that cannot be used is a disk of the
      // sequence like any other: check_refused_disks decides.
      if (!disk) {
        disk = std::make_shared<unusable_disk>(image, reason);
        refusals_.push_back({current, "--drive " + std::string(1, static_cast<char>('A' + current)) + "=" + image,
                             reason, image, {}, disk});
      }
      opened.push_back(std::move(disk));
      opened_paths.push_back(image);
    }
  }
  // Only a drive's first disk is in it at start.
  for (size_t at = 1; at < opened.size(); ++at) opened[at]->taken_out();
  disks = std::move(opened);
  paths = std::move(opened_paths);
  maps = std::move(opened_maps);
  return true;
}

// A run in a folder of disk images with no --drive for the source drive:
// the working directory is that drive, and its images its sequence, as
// with --drive A=FOLDER. Any other working directory is opened below, as
// the drive's one disk.
void option_parser::give_working_directory_of_images() {
  host_settings& settings = command_->settings;
  const uint8_t current = settings.current_drive;
  if (!settings.drives[current].disks.empty()) return;
  std::string reason;
  std::shared_ptr<dos_disk> folder = open_host_disk(".", &reason);
  if (!folder || images_of_folder(folder, ".").empty()) return;
  settings.drives[current].disks.push_back(std::move(folder));
  settings.disk_paths[current].emplace_back(".");
}

bool option_parser::check_whole() {
  if (bag_requested_ && !find_bag_destination()) return false;
  if (!check_missing_disks()) return false;
  give_working_directory_of_images();
  if (!open_image_folders()) return false;
  if (command_->settings.program.salvage) read_refused_in_doubt();
  else say_salvage_reads_refused();
  if (!check_refused_disks()) return false;
  host_settings& settings = command_->settings;
  const uint8_t current = settings.current_drive;
  for (uint8_t drive = 0; drive < drive_letters; ++drive) {
    if (drive != current && !settings.second_disk_option[drive].empty()) {
      return fail(settings.second_disk_option[drive],
                  std::string("only the current drive (") + static_cast<char>('A' + current) +
                      ":) may have more than one disk");
    }
  }
  if (settings.drives[current].disks.empty()) {
    std::string reason;
    std::shared_ptr<dos_disk> disk = open_host_disk(".", &reason);
    if (!disk) return fail("host working directory", reason);
    settings.drives[current].disks.push_back(std::move(disk));
  }
  for (uint8_t drive = 0; drive < drive_letters; ++drive) {
    if (!settings.free_option[drive].empty() && settings.drives[drive].disks.empty()) {
      return fail(settings.free_option[drive], "the drive has no --drive");
    }
  }
  // The report is refused before a bag makes any folder.
  if (!check_no_drive_is_a_source_disk() || !check_report_path()) return false;
  return !bag_requested_ || (check_bag_folder() && make_bag());
}

// --bag: the drive that the program's destination names (its one argument
// that is no option: "C:" or "C:\PATH"), read as the program reads it. A
// device, no destination or the source drive leave no folder for a bag.
bool option_parser::find_bag_destination() {
  std::vector<std::string_view> destinations;
  for (const size_t index : command_->program_arguments) {
    const std::string_view argument = arguments_[index];
    if (!argument.empty() && argument[0] != '-' && argument[0] != '/') destinations.push_back(argument);
  }
  if (destinations.size() != 1)
    return fail("--bag", "the program's arguments name no one destination drive (d:[path]) to make the bag in");
  const std::string_view destination = destinations.front();
  const auto letter = destination.size() >= 2 ? parse_drive_letter(destination.substr(0, 2)) : std::nullopt;
  if (!letter)
    return fail("--bag", "the destination " + std::string(destination) +
                             " is no drive: --bag makes a bag in the folder of a drive given by --drive");
  const std::string drive = std::string(1, static_cast<char>('A' + *letter)) + ":";
  if (*letter == command_->settings.current_drive)
    return fail("--bag", "the destination " + drive + " is the source drive");
  if (command_->settings.drives[*letter].disks.empty())
    return fail("--bag", "the destination " + drive + " has no --drive: give --drive " + drive.substr(0, 1) +
                             "=FOLDER, a folder that is empty or not yet made");
  bag_drive_ = letter;
  return true;
}

// A --drive path that names nothing is a slip in the command, unless it is
// the folder that --bag is to make.
bool option_parser::check_missing_disks() {
  for (const missing_disk& missing : missing_disks_) {
    const bool bag_folder = bag_drive_ == missing.letter && command_->settings.drives[missing.letter].disks.size() == 1;
    if (!bag_folder) return fail(missing.shown, missing.reason);
  }
  return true;
}

// The bag's folder must be one of the host's, and empty or not yet made:
// a bag never mixes with what was there before, and nothing there is
// touched when it is refused.
bool option_parser::check_bag_folder() {
  const uint8_t letter = *bag_drive_;
  const host_settings& settings = command_->settings;
  const std::string& shown = settings.first_disk_option[letter];
  const bool missing = std::any_of(missing_disks_.begin(), missing_disks_.end(),
                                   [&](const missing_disk& disk) { return disk.letter == letter; });
  if (missing) {
    bag_folder_ = settings.last_disk_path[letter];
  } else {
    const dos_disk& disk = *settings.drives[letter].disks.front();
    if (!disk.refusal().empty() || !is_host_directory_disk(disk))
      return fail(shown, "not a host folder: --bag makes a bag in an empty folder or a new one");
    bag_folder_ = disk.host_path();
  }
  if (const std::string refusal = bag_folder_refusal(bag_folder_); !refusal.empty()) return fail(shown, refusal);
  return check_bag_outside_sources(shown) && check_report_outside_bag();
}

// A report in the bag's folder, or below it, would be a tag file that the
// tag manifest does not name, or a payload file that the run never
// restored: either way no valid bag. The bag keeps the report itself.
bool option_parser::check_report_outside_bag() {
  const host_settings& settings = command_->settings;
  const std::optional<host_identity> bag = identity_of(bag_folder_);
  if (settings.report_path.empty() || !bag) return true;
  std::string folder = bag_parent_folder(settings.report_path);
  for (int depth = 0; depth < 4096; ++depth) {
    const std::optional<host_identity> here = identity_of(folder);
    if (!here) break;
    if (*here == *bag) {
      return fail(settings.report_option,
                  "inside the bag's folder, which keeps the run's report itself as quobrant-report.json");
    }
    const std::string above = folder + "/..";
    if (identity_of(above) == here) break;
    folder = above;
  }
  return true;
}

// The bag's folder and its data/ are new entries of the folders above
// them: none of those may be a disk of the source drive (a run in a
// copied disk's folder with --drive C=bag would write into the set). The
// folders are climbed by their host names ("..") and told apart by what
// they are, so another spelling or a link to one is caught too.
bool option_parser::check_bag_outside_sources(const std::string& shown) {
  const host_settings& settings = command_->settings;
  std::vector<host_identity> sources;
  for (const std::shared_ptr<dos_disk>& disk : settings.drives[settings.current_drive].disks) {
    if (const std::optional<host_identity> identity = identity_of(disk->host_path())) sources.push_back(*identity);
  }
  const bool missing = !identity_of(bag_folder_);
  std::string folder = missing ? bag_parent_folder(bag_folder_) : bag_folder_;
  // Deep enough for any path a host takes; the walk stops at the top.
  constexpr int most_levels = 2048;
  for (int level = 0; level < most_levels; ++level) {
    const std::optional<host_identity> here = identity_of(folder);
    if (!here) break;
    if (std::find(sources.begin(), sources.end(), *here) != sources.end()) {
      return fail(shown, std::string("inside a disk of the source drive (") +
                             static_cast<char>('A' + settings.current_drive) + ":): --bag makes no folder there");
    }
    const std::string above = folder + "/..";
    if (identity_of(above) == here) break;
    folder = above;
  }
  return true;
}

// Once every check has passed, and only then: the folder (when new) and
// its data/, which is the drive's root from here on.
bool option_parser::make_bag() {
  const uint8_t letter = *bag_drive_;
  host_settings& settings = command_->settings;
  const std::string& shown = settings.first_disk_option[letter];
  bag_place place;
  std::string why;
  if (!bag_open(bag_folder_, &place, &why)) return fail(shown, "the bag cannot be made: " + why);
  std::string reason;
  std::shared_ptr<dos_disk> payload = open_host_disk(place.payload_folder(), &reason);
  if (!payload) return fail(shown, "the bag's data folder cannot be a drive: " + reason);
  // Kept by its canonical path, as the drive is, so that the end of the
  // run finds it whatever the working directory is then.
  const std::string data = payload->host_path();
  place.folder = data.substr(0, data.size() - std::string_view("/data").size());
  settings.drives[letter].disks.front() = std::move(payload);
  settings.bag = std::move(place);
  return true;
}

// A disk that cannot be used costs only its own files under --keep-going,
// and only in the source drive's sequence, where the program asks for
// disks by their number: a drive of one disk, or the destination, has no
// other disk to go on with. Without --keep-going the run is refused at
// start, and the words say that it would restore the rest.
bool option_parser::check_refused_disks() {
  const host_settings& settings = command_->settings;
  for (const disk_refusal& refusal : refusals_) {
    if (bag_drive_ == refusal.letter)
      return fail(refusal.shown, "not a host folder: --bag makes a bag in an empty folder or a new one");
    const bool in_sequence = refusal.letter == settings.current_drive && settings.drives[refusal.letter].disks.size() > 1;
    if (!in_sequence) return fail(refusal.shown, refusal.reason);
    if (!settings.program.keep_going)
      return fail(refusal.shown, refusal.reason + "; --keep-going restores the files on the other disks");
  }
  return true;
}

// --salvage keeps what can be read: a disk refused for a check of the
// whole that fails (a CopyQM image whose checksum does not hold) is read
// all the same in its stand-in's place, and said so at start; the program
// marks every file with bytes from it damaged.
void option_parser::read_refused_in_doubt() {
  std::erase_if(refusals_, [&](const disk_refusal& refusal) {
    std::string reason;
    std::shared_ptr<dos_disk> disk = open_host_disk_in_doubt(refusal.path, refusal.map, &reason);
    std::vector<std::shared_ptr<dos_disk>>& disks = command_->settings.drives[refusal.letter].disks;
    const auto place = std::find(disks.begin(), disks.end(), refusal.stand_in);
    if (!disk || place == disks.end()) return false;
    if (const std::string_view doubt = disk->doubt(); !doubt.empty())
      std::fprintf(stderr, "quobrant: %s: %.*s: --salvage reads it, and marks damaged every file with bytes from it\n",
                   refusal.path.c_str(), static_cast<int>(doubt.size()), doubt.data());
    if (place != disks.begin()) disk->taken_out();
    *place = std::move(disk);
    return true;
  });
}

// Without --salvage, a disk refused for a check of the whole that fails
// says that --salvage would read it, in the words said at start and in
// its stand-in's, said when the run reaches it.
void option_parser::say_salvage_reads_refused() {
  for (disk_refusal& refusal : refusals_) {
    std::string reason;
    const std::shared_ptr<dos_disk> in_doubt = open_host_disk_in_doubt(refusal.path, refusal.map, &reason);
    if (!in_doubt || in_doubt->doubt().empty()) continue;
    refusal.reason += ": --salvage reads it, and marks damaged every file with bytes from it";
    std::vector<std::shared_ptr<dos_disk>>& disks = command_->settings.drives[refusal.letter].disks;
    const auto place = std::find(disks.begin(), disks.end(), refusal.stand_in);
    if (place == disks.end()) continue;
    *place = std::make_shared<unusable_disk>(refusal.path, refusal.reason);
    refusal.stand_in = *place;
  }
}

// Another drive over a directory that is a disk of the source drive (the
// current one) would let a restore write into the set while it reads it.
// Directories are compared by what they are on the host, so another
// spelling, a link or a bind mount of the same directory is caught too.
bool option_parser::check_no_drive_is_a_source_disk() {
  const host_settings& settings = command_->settings;
  const uint8_t current = settings.current_drive;
  std::vector<host_identity> sources;
  for (const std::shared_ptr<dos_disk>& disk : settings.drives[current].disks) {
    if (const std::optional<host_identity> identity = identity_of(disk->host_path())) sources.push_back(*identity);
  }
  for (uint8_t drive = 0; drive < drive_letters; ++drive) {
    if (drive == current || settings.drives[drive].disks.empty()) continue;
    const dos_disk* disk = settings.drives[drive].disks.front().get();
    if (!is_host_directory_disk(*disk)) continue;
    const std::optional<host_identity> identity = identity_of(disk->host_path());
    if (identity && std::find(sources.begin(), sources.end(), *identity) != sources.end()) {
      return fail(settings.first_disk_option[drive], std::string("the same directory as a disk of the source drive (") +
                                                         static_cast<char>('A' + current) + ":)");
    }
  }
  return true;
}

// The report is written beside its own name and renamed onto it: never
// into a disk of the source drive (a folder of one, or below it; an image
// file itself), whose set it records, and never over a folder.
bool option_parser::check_report_path() {
  const host_settings& settings = command_->settings;
  const std::string& path = settings.report_path;
  if (path.empty()) return true;
  const std::string& shown = settings.report_option;
  std::vector<host_identity> sources;
  for (const std::shared_ptr<dos_disk>& disk : settings.drives[settings.current_drive].disks) {
    if (const std::optional<host_identity> identity = identity_of(disk->host_path())) sources.push_back(*identity);
  }
  const auto is_source = [&](const std::optional<host_identity>& identity) {
    return identity && std::find(sources.begin(), sources.end(), *identity) != sources.end();
  };
  if (is_source(identity_of(path))) return fail(shown, "names a disk of the source drive");
  if (path.back() == '/') return fail(shown, "names a folder, not a file");
  // The report is renamed onto its name, which takes the place of what
  // stands there: a regular file is replaced, but a device (/dev/null), a
  // pipe or a link (/dev/stdout) would be lost to the host.
  switch (host_entry_kind_at(path)) {
    case host_entry_kind::missing:
    case host_entry_kind::file:
      break;
    case host_entry_kind::folder:
      return fail(shown, "names a folder, not a file");
    case host_entry_kind::link:
    case host_entry_kind::other:
      return fail(shown, "names no regular file (a link, a device or a pipe), which the report would take the place of");
  }
  const size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::optional<host_identity> at = identity_of(folder);
  if (!at) return fail(shown, "its folder does not exist");
  // Up through ".." to the host's root, whose parent is itself.
  for (int depth = 0; depth < 4096 && at; ++depth) {
    if (is_source(at)) return fail(shown, "inside a disk of the source drive");
    folder += "/..";
    const std::optional<host_identity> parent = identity_of(folder);
    if (parent == at) break;
    at = parent;
  }
  return true;
}

}  // namespace

bool parse_host_arguments(std::span<const std::string_view> arguments, host_command* command,
                          std::string* error) {
  return option_parser(arguments, command, error).parse();
}

namespace {

// Words joined by ", " and filled into lines of at most 79 characters,
// each after indent; the last line ends in ending.
std::string filled_list(const std::vector<std::string>& words, std::string_view indent, std::string_view ending) {
  constexpr size_t line_width = 79;
  std::string text;
  std::string line(indent);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string word = words[i] + (i + 1 == words.size() ? std::string(ending) : std::string(","));
    if (line.size() > indent.size() && line.size() + 1 + word.size() > line_width) {
      text += line + "\n";
      line = indent;
    } else if (line.size() > indent.size()) {
      line += ' ';
    }
    line += word;
  }
  return text + line + "\n";
}

// The formats that a --drive image may be in, from the one table of them:
// quobrant's own readers, each of which also reads its images squeezed
// (CFI's aside). libdsk's other compressions are not listed: a drive
// reads no gzip or bzip2 file.
std::string formats_read_text() {
  std::vector<std::string> formats;
  // Two rows of one name (HFE's versions) are one format to a person.
  for (const floppy_format& format : own_floppy_formats())
    if (std::find(formats.begin(), formats.end(), format.name) == formats.end()) formats.emplace_back(format.name);
  const std::string squeezed(archive_format_by_key("sq")->name);
  return "Disk images read: raw sector images (.img, .ima) of a FAT12 or FAT16\n"
         "volume, or of a whole disk (its first partition), and images in these\n"
         "formats, " +
         squeezed + " too (CFI aside):\n" + filled_list(formats, "  ", ".");
}

}  // namespace

std::string host_options_text() {
  return "Host options (before the program's arguments are read):\n"
         "  --drive L=PATH       drive L is the host directory, disk image or block\n"
         "                       device PATH; repeated for the current drive, the\n"
         "                       disks of a sequence in order\n"
         "  --current L          the current drive at start, the source (default A)\n"
         "  --map L=MAPFILE      the GNU ddrescue map of the image that the last\n"
         "                       --drive for L gave: what it did not rescue reads\n"
         "                       as a data error\n"
         "  --free L=BYTES       drive L reports BYTES free\n"
         "  --device NAME=PATH   PRN, LPT1-LPT3 or COM1-COM4 is the host file PATH\n"
         "  --memory BYTES[K]    conventional memory (default 640K)\n"
         "  --keep-going         go on past a file that cannot be restored; a summary\n"
         "                       at the end names every file not restored\n"
         "  --salvage            --keep-going, and keep what can be read of a damaged\n"
         "                       file (zeros for unreadable pieces of a stored one)\n"
         "  --only PATTERN       restore only the files that PATTERN chooses: a DOS\n"
         "                       name (*.DBF) in any folder, a path (\\WP51\\A.TXT)\n"
         "                       or a folder's tree (\\WP51\\); repeatable\n"
         "  --report FILE        at the end, whatever the end, a JSON record of the\n"
         "                       run in FILE: the disks with their images' SHA-256,\n"
         "                       each file's status and the SHA-256 of what was\n"
         "                       written (never inside a disk of the source drive)\n"
         "  --bag                the destination drive's folder, empty or new, becomes\n"
         "                       a BagIt bag: the files in its data/, and at the end\n"
         "                       manifests of their SHA-256 and the run's record\n"
         "  --help, --version    this text, the version\n"
         "  --                   ends the host options\n"
         "\n"
         "Examples (the destination folder must exist: mkdir -p out):\n"
         "  quobrant --drive A=disk1 --drive A=disk2 --drive C=out C:\n"
         "      a set copied to a folder per disk, restored into out\n"
         "  quobrant --drive=A=images/disk{1..3}.img --drive C=out C:\n"
         "      the same set from disk images (the shell repeats --drive=A=)\n"
         "  quobrant --drive A=/dev/fd0 --drive C=out C:\n"
         "      from a real floppy drive: change the floppy at each prompt\n"
         "\n" +
         formats_read_text();
}
