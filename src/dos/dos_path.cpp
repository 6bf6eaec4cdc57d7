#include "dos/dos_path.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/cp437.h"
#include "dos/dos.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool host_entry_exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

struct dir_closer {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The host spelling of name in directory dir, or "" when nothing matches.
std::string find_host_entry(const std::string& dir, const std::string& name) {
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
    if (best.empty() || entry_name < best) best = entry_name;
  }
  return best;
}

// For an entry that is a symbolic link: 0 when it ends inside the root.
uint16_t check_link(const std::string& root, const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return dos_ok;
  std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
  if (!target || !is_within_root(root, target.get())) return dos_access_denied;
  return dos_ok;
}

}  // namespace

bool is_valid_dos_name(std::string_view name) {
  static constexpr std::string_view forbidden = "\"*+,:;<=>?[]|";
  if (name.empty()) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (forbidden.find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string comparable_dos_name(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined.push_back('\\');
    for (const char c : name) joined.push_back(ascii_upper(c));
  }
  return joined;
}

uint16_t parse_dos_path(std::string_view path, uint8_t current_drive, dos_path* parsed) {
  if (path.empty()) return dos_path_not_found;
  parsed->drive = current_drive;
  parsed->names.clear();
  if (path.size() >= 2 && path[1] == ':') {
    if (!is_letter(path[0])) return dos_invalid_drive;
    parsed->drive = static_cast<uint8_t>(ascii_upper(path[0]) - 'A');
    path.remove_prefix(2);
  }
  while (!path.empty()) {
    size_t end = 0;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view name = path.substr(0, end);
    path.remove_prefix(end < path.size() ? end + 1 : end);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!parsed->names.empty()) parsed->names.pop_back();
      continue;
    }
    if (!is_valid_dos_name(name)) return dos_path_not_found;
    parsed->names.emplace_back(name);
  }
  return dos_ok;
}

bool is_within_root(std::string_view root, std::string_view path) {
  if (path.substr(0, root.size()) != root) return false;
  if (path.size() == root.size()) return true;
  return root == "/" || path[root.size()] == '/';
}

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
