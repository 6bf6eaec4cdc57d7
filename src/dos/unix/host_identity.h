// Host files and directories told apart by what they are, not by how a
// path spells them (dos/host_identity.h): device and inode. Two spellings
// of one name, a symbolic link, ".." and a bind mount all come to the same
// identity, so a check made on identities cannot be walked round by a new
// spelling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dos/host_identity.h"

struct stat;
// The identity in a host status record (stat, lstat, fstat).
host_identity identity_from(const struct stat& status);

// What stands at a host name, the entry itself: a symbolic link there is
// the link, not what it leads to.
struct host_entry {
  enum class kind : uint8_t { regular, directory, link, other };
  kind what;
  host_identity identity;
  uint64_t link_count;  // the names a regular file has on its file system
};

// The entry at path, not followed; nullopt when nothing is there.
std::optional<host_entry> entry_at(const std::string& path);

// True when directory dir, or a directory on the way down to it from
// root, is one of identities. root is canonical and dir is root or lies
// below it; links in dir are resolved first, so the directories checked
// are the ones a file made in dir really lies in. A dir that cannot be
// resolved counts as passing through (the caller refuses what it cannot
// check).
bool path_passes_through(const std::string& root, const std::string& dir, std::span<const host_identity> identities);
