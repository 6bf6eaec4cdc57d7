// DOS names found below a host directory: the drive that is a directory
// on the host, and every path a drive's services reach through it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "dos/dos_path.h"

// Where a DOS path lies on the host.
struct host_location {
  std::string host_path;  // the drive's root or a path below it
  bool exists;
  struct stat status;  // of what host_path names (links followed), when it exists
};

// Finds names below host_root, a canonical absolute directory (no symbolic
// link in it, no trailing '/'). Each existing name is matched exactly
// first, in its UTF-8 form and then in its raw bytes; else without regard
// to ASCII case, in either form (the first in byte order when several
// match). A name that does not exist is spelled in UTF-8 as given; only
// the last one may be missing.
//
// A symbolic link below the root is followed only when it ends inside the
// root; one that ends outside it, or nowhere, makes the path refused
// (dos_access_denied), so that neither a lookup nor a create goes through
// it. (The check and the later use are separate steps; the layer does not
// defend against the drive's directory being changed in between.)
//
// Returns 0; dos_path_not_found when a name before the last is missing or
// not a directory; dos_access_denied for a link as above;
// dos_drive_not_ready when the root itself is gone.
uint16_t locate_on_host(const std::string& host_root, const std::vector<std::string>& names,
                        host_location* location);
