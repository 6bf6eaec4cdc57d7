// Creating, opening for writing and removing host files so that a write
// never reaches another file through a name: a symbolic link or a hard
// link that stands at a name is replaced, never written through, as
// careful archive extractors do.
#pragma once

#include <string>

#include "dos/unix/host_file.h"
#include "dos/unix/host_identity.h"

struct opened_for_create {
  unique_fd fd;
  host_identity identity;
  bool made_new = false;  // false: an existing file, not yet cut to length 0
};

// Opens path for reading and writing as create (3Ch) wants it. When
// nothing stands at the name, or a symbolic link, or a file that has other
// hard links, the entry is removed and a new file made in its place
// (O_EXCL, so that nothing put there meanwhile is ever opened); a new file
// is made read-only when read_only is set. An existing file with one name
// is opened as it is: the caller decides whether it may be cut.
uint16_t open_to_create(const std::string& path, bool read_only, opened_for_create* opened);

// Cuts an open file to length 0.
uint16_t cut_to_length_zero(const unique_fd& fd);

// Opens an existing file for writing (flags: O_WRONLY or O_RDWR) only
// when the name is the file itself: a link at the name, or a file with
// other hard links, is refused with access denied.
uint16_t open_own_file_for_writing(const std::string& path, int flags, unique_fd* fd);

// Removes the entry at path itself (a link there goes, never what it
// leads to).
uint16_t remove_entry(const std::string& path);
