/*
 * Turns a list of DOS names into a host path by walking down from the root one name at a time. For
 * each name locate_on_host finds the host's spelling, makes sure a link does not lead out of the
 * root, and takes the status before going deeper. A missing last name is no error: the caller gets
 * the path where it could be made.
 */
#include "dos/unix/host_path.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/ascii.h"
#include "dos/cp437.h"
#include "dos/dos.h"

namespace {

// A root of "/" already ends in a slash, so "a" gives "/a" and not "//a".
std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Uses lstat so that a link with a missing target still counts as an entry; check_link then
// refuses it.
bool host_entry_exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

struct dir_closer {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The host spelling of name in directory dir, or "" when nothing matches.
std::string find_host_entry(const std::string& dir, const std::string& name) {
  // The exact spellings are tried first, as UTF-8 and then as the raw bytes; the directory is
  // scanned only when neither exists.
  const std::string utf8 = cp437_to_utf8(name);
  if (host_entry_exists(join(dir, utf8))) return utf8;
  if (utf8 != name && host_entry_exists(join(dir, name))) return name;

  std::unique_ptr<DIR, dir_closer> listing(opendir(dir.c_str()));
  if (!listing) return {};
  std::string best;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (!equal_ignoring_case(entry_name, utf8) && !equal_ignoring_case(entry_name, name)) continue;
    // The smallest name in byte order wins, whatever order readdir gives. For "readme.txt" with
    // both "Readme.txt" and "README.TXT" present, it is "README.TXT".
    if (best.empty() || entry_name < best) best = entry_name;
  }
  return best;
}

// For an entry that is a symbolic link: 0 when it ends inside the root.
uint16_t check_link(const std::string& root, const std::string& path) {
  struct stat status;
  // A failed lstat passes here and is left for the stat in locate_on_host to report.
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return dos_ok;
  std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
  if (!target || !is_within_root(root, target.get())) return dos_access_denied;
  return dos_ok;
}

}  // namespace

// An empty list of names yields the root itself, with exists set. When the last name is missing,
// status still describes its parent, so it may be read as the entry's only if exists is true.
uint16_t locate_on_host(const std::string& host_root, const std::vector<std::string>& names,
                        host_location* location) {
  location->host_path = host_root;
  location->exists = false;
  if (stat(host_root.c_str(), &location->status) != 0 || !S_ISDIR(location->status.st_mode)) {
    return dos_drive_not_ready;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const std::string parent = location->host_path;
    const std::string entry = find_host_entry(parent, names[i]);
    if (entry.empty()) {
      if (!last) return dos_path_not_found;
      location->host_path = join(parent, cp437_to_utf8(names[i]));
      return dos_ok;
    }
    location->host_path = join(parent, entry);
    if (const uint16_t error = check_link(host_root, location->host_path)) return error;
    if (stat(location->host_path.c_str(), &location->status) != 0) {
      return last ? dos_access_denied : dos_path_not_found;
    }
    if (!last && !S_ISDIR(location->status.st_mode)) return dos_path_not_found;
  }
  location->exists = true;
  return dos_ok;
}
