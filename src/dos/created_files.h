// The host files that creates of this run made, each with the DOS name
// (comparable_dos_name, on its disk) it was made for. The machine keeps
// the record and gives it to a disk with every create and remove; a disk
// over host files consults and updates it there, so that one host file
// never takes a second DOS name in a run (two spellings that meet in one
// host name, a link to a directory): the second create would silently
// replace a file the run has restored.
#pragma once

#include <map>
#include <string>

#include "dos/host_identity.h"

class created_files {
 public:
  // True when a create of this run made the host file under another DOS
  // name (or on another disk) than dos_name on disk.
  bool under_another_name(const host_identity& file, const dos_disk* disk, const std::string& dos_name) const {
    const auto found = files_.find(file);
    return found != files_.end() && (found->second.disk != disk || found->second.dos_name != dos_name);
  }
  // True when a create of this run made the host file.
  bool made(const host_identity& file) const { return files_.count(file) != 0; }
  void note(const host_identity& file, const dos_disk* disk, std::string dos_name) {
    files_[file] = made_for{disk, std::move(dos_name)};
  }
  void forget(const host_identity& file) { files_.erase(file); }
  void clear() { files_.clear(); }

 private:
  struct made_for {
    const dos_disk* disk;
    std::string dos_name;
  };
  std::map<host_identity, made_for> files_;
};
