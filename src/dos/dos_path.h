// DOS paths: taking a path apart into its drive and names. Finding those
// names below a host directory is unix/host_path.h.
//
// The current directory of every drive is its root, so "C:DATA" and
// "C:\DATA" are the same path, and "RESTINFO" and "\RESTINFO" name the
// file in the root of the current drive. Both '\' and '/' separate names;
// "." is dropped and ".." goes up one level, but never above the root.
// The names that come out hold no separator, no "." and no "..", so a host
// path built from them cannot leave the drive's directory.
#pragma once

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

// True when path is root or lies below it (both canonical).
bool is_within_root(std::string_view root, std::string_view path);
