// Host files and directories as the machine keeps them apart: by what they
// are on the host, not by how a path spells them. The host seam makes an
// identity (two spellings of one name, a link, ".." and a bind mount all
// give the same one); the machine only keeps identities and compares them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

class dos_disk;

class host_identity {
 public:
  host_identity() = default;
  // For the seam: the host's two numbers for a file (its file system and
  // its number there).
  host_identity(uint64_t file_system, uint64_t file) : file_system_(file_system), file_(file) {}
  auto operator<=>(const host_identity&) const = default;

 private:
  uint64_t file_system_ = 0;
  uint64_t file_ = 0;
};

// The identity of what path names, links followed; nullopt when nothing
// is there.
std::optional<host_identity> identity_of(const std::string& path);

// Whether the disk is a host directory (a drive over a directory, not over
// an image file or a device).
bool is_host_directory_disk(const dos_disk& disk);
