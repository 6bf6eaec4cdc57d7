// Creating, opening for writing and removing host files so that a write
// never reaches another file through a name, and a file never stands at
// its name before it is finished: a new file is written under a temporary
// name beside its own and renamed onto its name when it is closed, as
// careful archive extractors do. A symbolic link or a hard link that
// stands at the name is replaced, never written through.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/created_files.h"
#include "dos/unix/host_file.h"
#include "dos/unix/host_identity.h"

// A new file open under its temporary name.
struct made_beside {
  unique_fd fd;
  host_identity identity;
  std::string temporary_path;
  int unfinished_token = -1;  // its record for a fatal signal
};

// Makes a new, empty file beside path under its temporary name (O_EXCL,
// so that nothing already there is ever opened) with the given permission
// bits, open for reading and writing, and records it to be removed by a
// fatal signal (fatal_signals.h). The temporary name is the name with
// ".partial" after it (".partial2" and on while that is taken), in the
// same directory: a name of two dots and a long extension is no 8.3 name,
// so no file of a set written on DOS is restored under it, and whoever
// finds one that a killed run left sees that it is not finished. A name
// too long to take the suffix is cut first.
uint16_t make_beside(const std::string& path, mode_t mode, made_beside* made);

class host_new_file;

// The files that a disk's creates are still making (not yet closed nor
// removed), in the order they were made; each one leaves it when it is
// done. Shared by the disk and its new files, which may outlive it.
using files_being_made = std::shared_ptr<std::vector<host_new_file*>>;

// The file that create made, behind its DOS handle. Closing it gives it
// its name: the temporary name renamed onto path, which takes the place
// of whatever stands there (a link there is replaced, never followed). A
// rename that fails takes the file away, out of the record of created
// files too, and the close reports the error. Removed before it is closed
// (abandon), or let go without a close (the end of the process, a new
// machine), it never takes its name: the temporary file goes.
class host_new_file : public host_file {
 public:
  // path: the host name it takes; dos_name (comparable_dos_name): the DOS
  // name it is made for; created: the record it is noted in; making: its
  // disk's files being made, which it joins until it is done.
  host_new_file(made_beside made, std::string path, std::string dos_name, created_files* created,
                files_being_made making);
  ~host_new_file() override;
  host_new_file(const host_new_file&) = delete;
  host_new_file& operator=(const host_new_file&) = delete;

  uint16_t close() override;

  // True while the file is being made for the DOS name and has not been
  // removed.
  bool makes(const std::string& dos_name) const { return !done_ && dos_name_ == dos_name; }
  const host_identity& identity() const { return identity_; }
  // Removes the temporary file; the handle still takes writes, to nothing.
  void abandon();

 private:
  // Named or removed: no longer one of the files being made.
  void finish();

  host_identity identity_;
  std::string temporary_path_;
  std::string path_;
  std::string dos_name_;
  created_files* created_;
  files_being_made making_;
  int unfinished_token_;
  bool done_ = false;  // named or removed
};

// Opens an existing file for writing (flags: O_WRONLY or O_RDWR) only
// when the name is the file itself: a link at the name, or a file with
// other hard links, is refused with access denied.
uint16_t open_own_file_for_writing(const std::string& path, int flags, unique_fd* fd);

// Removes the entry at path itself (a link there goes, never what it
// leads to).
uint16_t remove_entry(const std::string& path);
