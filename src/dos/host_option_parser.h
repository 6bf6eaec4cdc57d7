// The host options' parser, shared by its files: host_options.cpp takes
// the options apart and applies each, host_option_checks.cpp makes the
// checks that only the whole command line allows, and
// host_options_help.cpp says them for --help.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/disk/disk.h"
#include "dos/host_options.h"

namespace host_option_parsing {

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
  bool apply_record_name(const option_text& option);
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

// The images of a host folder that holds disk images and no file of a
// disk of a set, in natural order; none for any other path.
std::vector<std::string> images_of_folder(const std::shared_ptr<dos_disk>& folder, std::string_view path);

}  // namespace host_option_parsing
