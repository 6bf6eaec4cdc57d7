// The checks that only the whole command line allows: the folders of
// images of the source drive, the disks that cannot be used, --report's
// file and --bag's folder, and that no drive is a disk of the source.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk/unusable_disk.h"
#include "dos/host.h"
#include "dos/host_files.h"
#include "dos/host_identity.h"
#include "dos/host_option_parser.h"
#include "dos/images/formats.h"

namespace host_option_parsing {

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
  // A folder given as NAME names its images NAME/IMAGE in the record.
  std::vector<std::string>& given = settings.drives[current].given_as;
  std::vector<std::string>& decoded = settings.drives[current].decoded_from;
  given.resize(disks.size());
  decoded.resize(disks.size());
  std::vector<std::string> opened_given;
  std::vector<std::string> opened_decoded;
  for (size_t at = 0; at < disks.size() && at < paths.size(); ++at) {
    const std::vector<std::string> images = images_of_folder(disks[at], paths[at]);
    if (images.empty()) {
      opened.push_back(disks[at]);
      opened_paths.push_back(paths[at]);
      opened_maps.push_back(maps[at]);
      opened_given.push_back(given[at]);
      opened_decoded.push_back(decoded[at]);
      continue;
    }
    opened_maps.resize(opened_maps.size() + images.size());
    opened_decoded.resize(opened_decoded.size() + images.size());
    for (const std::string& image : images) {
      const std::string base = image.substr(image.find_last_of('/') + 1);
      const bool slashed = !given[at].empty() && given[at].back() == '/';
      opened_given.push_back(given[at].empty() ? std::string() : given[at] + (slashed ? "" : "/") + base);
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
  given = std::move(opened_given);
  decoded = std::move(opened_decoded);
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

}  // namespace host_option_parsing
