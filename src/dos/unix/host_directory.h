// A disk that is a directory on the host: the drive's root is the
// directory, DOS names are found in it by dos_path.h's rules.
#pragma once

#include <string>

#include "dos/disk/disk.h"
#include "dos/dos_path.h"
#include "dos/unix/host_create.h"
#include "dos/unix/host_errno.h"
#include "dos/unix/host_path.h"

class host_directory_disk : public dos_disk {
 public:
  // root: a canonical absolute path of an existing directory.
  explicit host_directory_disk(std::string root)
      : root_(std::move(root)), making_(std::make_shared<std::vector<host_new_file*>>()) {}

  uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) override;
  uint16_t create(const dos_names& path, uint16_t attributes, created_files& created,
                  std::unique_ptr<dos_file>* file) override;
  uint16_t stat(const dos_names& path, dos_file_status* status) override;
  uint16_t make_directory(const dos_names& path) override;
  uint16_t remove(const dos_names& path, created_files& created) override;
  uint16_t free_space(uint64_t* free_bytes) override;
  std::string host_path() const override { return root_; }
  uint16_t root_names(std::vector<std::string>* names) override;
  std::optional<std::string> host_name_of(const dos_names& path) override;
  void guard_sources(source_identities sources) override { sources_ = std::move(sources); }

  const std::string& root() const { return root_; }

 private:
  // Refuses (access denied) a write, create, removal or new directory at
  // where that would land inside a disk of the source drive: in one of
  // the directories on the way to it from the root, or on a source disk's
  // image file itself.
  uint16_t refuse_source_write(const host_location& where) const;
  // The file that a create on this disk is still making for the DOS name,
  // if any.
  host_new_file* file_being_made(const std::string& dos_name) const;

  std::string root_;
  files_being_made making_;
  source_identities sources_;
};
