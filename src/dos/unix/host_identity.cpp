/*
 * Identifies host files by device and inode, and tells from that whether a directory lies within
 * one of a given set. identity_of follows links, while entry_at describes the entry itself.
 * path_passes_through resolves the directory once, then compares the identity of each level from
 * the root down.
 */
#include "dos/unix/host_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "dos/dos_path.h"

namespace {

bool is_one_of(const host_identity& identity, std::span<const host_identity> identities) {
  return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

}  // namespace

host_identity identity_from(const struct stat& status) {
  return host_identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::optional<host_identity> identity_of(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_from(status);
}

std::optional<host_entry> entry_at(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  // Pipes, sockets and device nodes match none of the tests below and stay other.
  host_entry entry{host_entry::kind::other, identity_from(status), static_cast<uint64_t>(status.st_nlink)};
  if (S_ISREG(status.st_mode)) entry.what = host_entry::kind::regular;
  if (S_ISDIR(status.st_mode)) entry.what = host_entry::kind::directory;
  if (S_ISLNK(status.st_mode)) entry.what = host_entry::kind::link;
  return entry;
}

bool path_passes_through(const std::string& root, const std::string& dir, std::span<const host_identity> identities) {
  if (identities.empty()) return false;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(dir.c_str(), nullptr), &std::free);
  if (!resolved || !is_within_root(root, resolved.get())) return true;
  const std::string real = resolved.get();
  // Each directory from the root down: the root itself, then every prefix
  // of the canonical path that ends at a '/', then dir.
  size_t end = root.size();
  // With root "/d" and real "/d/a/b", end takes the values 2, 4 and 6, which checks "/d", "/d/a"
  // and "/d/a/b". A level that cannot be examined counts as a match.
  while (true) {
    const std::optional<host_identity> here = identity_of(real.substr(0, end));
    if (!here || is_one_of(*here, identities)) return true;
    if (end >= real.size()) return false;
    end = real.find('/', end + 1);
    if (end == std::string::npos) end = real.size();
  }
}
