// A disk whose sectors hold a FAT12 or FAT16 volume: an image file (raw,
// or an archive format that libdsk reads) or the floppy in a real drive,
// read by fat_filesystem.h. Like a write-protected floppy, it refuses every
// write, creation, removal and new directory with dos_write_protected.
//
// What a medium gives is read once per insertion: the volume stays open
// while the medium is the same and the disk is in its drive. At every use
// the disk asks whether its medium has changed (a new image file at the
// path, another floppy in the drive); a changed medium is a new disk, an
// empty drive answers dos_drive_not_ready, and a medium that holds no
// volume that can be read reads as a damaged disk (dos_general_failure).
// A file that is open keeps the volume it was opened on.
//
// The disk's root may be a directory of the volume (a set kept in \BACKUP
// of a hard-disk image): every path is then below that directory, and
// nothing outside it can be reached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos/disk/disk.h"
#include "dos/disk/fat_filesystem.h"
#include "dos/disk/sectors.h"

class fat_disk : public dos_disk {
 public:
  // first: the medium's volume as opened when the drive was set up; null
  // when the drive was empty then. host_path: the image file or device
  // (canonical). root: the DOS names of the volume's directory that is the
  // disk's root; none for the volume's own root.
  fat_disk(std::unique_ptr<medium_source> medium, std::shared_ptr<fat_filesystem> first, std::string host_path,
           dos_names root = {});

  uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) override;
  uint16_t create(const dos_names& path, uint16_t attributes, created_files& created,
                  std::unique_ptr<dos_file>* file) override;
  uint16_t stat(const dos_names& path, dos_file_status* status) override;
  uint16_t make_directory(const dos_names& path) override;
  uint16_t remove(const dos_names& path, created_files& created) override;
  uint16_t free_space(uint64_t* free_bytes) override;
  std::string host_path() const override { return host_path_; }
  uint16_t root_names(std::vector<std::string>* names) override;
  std::string_view doubt() override;
  // The reads that failed on the medium in the drive last, and what it
  // knows of itself (fat_filesystem_note_known_sectors).
  void note_known_sectors(sector_notes& notes) override;

  void taken_out() override { in_drive_.reset(); }

 private:
  // The volume of the medium in the drive: the one read before while the
  // medium is the same, else a fresh open.
  uint16_t load(std::shared_ptr<fat_filesystem>* image);
  // The path on the volume: the root's names, then path's.
  dos_names on_volume(const dos_names& path) const;

  std::unique_ptr<medium_source> medium_;
  std::shared_ptr<fat_filesystem> in_drive_;
  // The sectors that reads of the medium failed on: kept while the disk is
  // out of its drive, and begun afresh when another medium takes its place.
  std::shared_ptr<sector_notes> failures_;
  std::string host_path_;
  dos_names root_;
};
