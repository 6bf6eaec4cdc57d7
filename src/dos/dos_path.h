// DOS paths: taking a path apart into its drive and names, and finding
// those names below a host directory.
//
// The current directory of every drive is its root, so "C:DATA" and
// "C:\DATA" are the same path, and "RESTINFO" and "\RESTINFO" name the
// file in the root of the current drive. Both '\' and '/' separate names;
// "." is dropped and ".." goes up one level, but never above the root.
// The names that come out hold no separator, no "." and no "..", so a host
// path built from them cannot leave the drive's directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct dos_path {
  uint8_t drive;                   // 0 = A
  std::vector<std::string> names;  // below the root, CP437 bytes
};

// True when DOS allows the name: no byte below 20h and none of
// " * + , : ; < = > ? [ ] | (the colon belongs only after a drive letter).
bool is_valid_dos_name(std::string_view name);

// One spelling for each DOS name: the names joined by '\', ASCII letters
// in upper case, as DOS compares names (bytes from 80h up as they are).
std::string comparable_dos_name(const std::vector<std::string>& names);

// Takes a DOS path apart. current_drive (0 = A) stands in when the path
// names no drive. Returns 0; dos_invalid_drive when a colon follows
// something other than a letter; dos_path_not_found for an empty path or
// a name that DOS does not allow.
uint16_t parse_dos_path(std::string_view path, uint8_t current_drive, dos_path* parsed);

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

// True when path is root or lies below it (both canonical).
bool is_within_root(std::string_view root, std::string_view path);
