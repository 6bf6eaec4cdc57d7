/*
 * Makes, fills, lists and removes directories for tests on the host's file system. The constructor
 * makes a uniquely named directory and the destructor hands it to remove_tree, which first gives
 * back the permissions that removal needs. Existence and file type are judged there without
 * following links, so a link counts as an entry of its own. The read and write helpers at the end
 * work on any host path, inside a scratch directory or not.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  // mkdtemp replaces the X's in place, so the string must be writable, and afterwards it holds the
  // real name.
  std::string pattern = (fs::temp_directory_path() / "quobrant-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "scratch directory " + pattern);
  path_ = fs::canonical(pattern);
}

scratch_dir::~scratch_dir() {
  // A directory left behind fails no test, but it should not go unseen.
  if (!remove_tree(path_)) std::fprintf(stderr, "scratch_dir: could not remove %s\n", path_.c_str());
}

std::string scratch_dir::make_dir(const std::string& name) const {
  fs::create_directories(path_ / name);
  return (path_ / name).string();
}

std::string scratch_dir::write_file(const std::string& name, std::string_view contents) const {
  const fs::path file = path_ / name;
  // The temporary stream is closed at the end of the statement, so the contents are written out
  // before the path is returned.
  std::ofstream(file, std::ios::binary) << contents;
  return file.string();
}

std::vector<std::string> scratch_dir::contents() const {
  std::vector<std::string> names;
  // The iterator does not enter linked directories; such a link is listed as one name.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path_))
    names.push_back(entry.path().lexically_relative(path_).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Gives the owner every permission on dir and on each directory below it,
// parents first, so that each can be listed and emptied. Links are not
// followed: permissions() on a link would change what it points to.
void make_removable(const fs::path& dir) {
  // Errors are passed over here because remove_all reports what still cannot be removed.
  std::error_code ignored;
  // Has to precede the iterator, which could not open a directory without read permission.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator it(dir, ignored), end; it != end; it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) make_removable(it->path());
  }
}

}  // namespace

bool remove_tree(const fs::path& path) {
  std::error_code error;
  // The status of the link itself: a dangling link is still found and removed, and a link to a
  // directory does not reach make_removable.
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status)) return true;
  if (fs::is_directory(status)) make_removable(path);
  fs::remove_all(path, error);
  return !error;
}

std::string read_host_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> read_host_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_host_bytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool host_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}
