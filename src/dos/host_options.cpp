// The host options: the parser of the command line's host part, which
// takes each option apart and applies it. The checks that only the whole
// command line allows are in host_option_checks.cpp, the --help text in
// host_options_help.cpp.
#include "dos/host_options.h"
#include "dos/host_option_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk/unusable_disk.h"
#include "dos/host.h"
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

namespace host_option_parsing {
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

}  // namespace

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

namespace {

// The options that are switches; every other one takes a value.
bool is_switch(std::string_view name) {
  return name == "help" || name == "version" || name == "keep-going" || name == "salvage" || name == "bag";
}

bool takes_value(std::string_view name) { return !is_switch(name); }

}  // namespace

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
                     option.name == "report" || option.name == "only" || option.name == "given-as" ||
                     option.name == "decoded-from";
  if (!known) return fail("--" + std::string(option.name), "unknown host option");
  if (!option.has_value) return fail(option.shown, "needs a value");
  if (option.name == "drive") return apply_drive(option);
  if (option.name == "current") return apply_current(option);
  if (option.name == "free") return apply_free(option);
  if (option.name == "map") return apply_map(option);
  if (option.name == "given-as" || option.name == "decoded-from") return apply_record_name(option);
  if (option.name == "device") return apply_device(option);
  if (option.name == "report") {
    command_->settings.report_path = option.value;
    command_->settings.report_option = option.shown;
    return true;
  }
  if (option.name == "only") return apply_only(option);
  return apply_memory(option);
}

namespace {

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

}  // namespace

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

// --given-as L=NAME and --decoded-from L=PATH, for the disk that the
// drive's last --drive gave: what the run's record (its report, the bag's
// bag-info.txt) calls it, and the file it was decoded from, which the
// record describes in its place. For a caller that gives the program
// copies or decodings of what the person gave (the web page gives every
// image under a path of its own, and an image that libdsk decoded as its
// raw sectors); the words on standard error still name the path given.
bool option_parser::apply_record_name(const option_text& option) {
  std::string_view value;
  const auto letter = drive_assignment(option.value, &value);
  const bool naming = option.name == "given-as";
  if (!letter)
    return fail(option.shown, naming ? "expected a drive letter A to Z, '=' and the name the disk was given as"
                                     : "expected a drive letter A to Z, '=' and the host file the image was decoded from");
  host_settings& settings = command_->settings;
  drive_slot& slot = settings.drives[*letter];
  const std::string drive = std::string(1, static_cast<char>('A' + *letter)) + ":";
  if (slot.disks.empty()) return fail(option.shown, "no --drive for " + drive + " before it");
  if (!naming && !identity_of(std::string(value))) return fail(option.shown, "no such file");
  std::vector<std::string>& names = naming ? slot.given_as : slot.decoded_from;
  names.resize(slot.disks.size());
  if (!names.back().empty())
    return fail(option.shown, "the last disk of " + drive + (naming ? " has a name already" : " has its file already"));
  names.back() = value;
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

}  // namespace host_option_parsing

bool parse_host_arguments(std::span<const std::string_view> arguments, host_command* command,
                          std::string* error) {
  return host_option_parsing::option_parser(arguments, command, error).parse();
}

