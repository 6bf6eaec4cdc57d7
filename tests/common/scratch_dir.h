// The tests' scratch directories and the host files in them. Every test
// that needs a place on the host takes one scratch_dir: a fresh directory
// of its own, gone with all in it when the test ends, whatever the test
// left there (read-only files, directories without permissions, links).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class scratch_dir {
 public:
  // A fresh directory under the system's temporary directory; throws
  // std::system_error when none can be made.
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  // Canonical, as the layer makes a drive's root, so that paths the layer
  // gives back compare equal to paths made from this one.
  const std::filesystem::path& path() const { return path_; }
  // A path below the directory, as text for host options and messages.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Makes a directory, and its parents, below the scratch directory.
  std::string make_dir(const std::string& name) const;
  // Writes a file below the scratch directory, its parent already there.
  std::string write_file(const std::string& name, std::string_view contents) const;
  // Everything below the directory as relative paths with '/', sorted.
  std::vector<std::string> contents() const;

 private:
  std::filesystem::path path_;
};

// Removes path and everything below it, read-only files and directories
// that the test took permissions from too. Symbolic links are removed and
// never followed, so nothing outside is touched. True when path is gone.
bool remove_tree(const std::filesystem::path& path);

// A host file's bytes (empty when it cannot be read).
std::string read_host_file(const std::filesystem::path& path);
std::vector<uint8_t> read_host_bytes(const std::filesystem::path& path);
// Writes bytes to a host file, replacing it; false when that fails.
bool write_host_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// True when something stands at path, a dangling symbolic link too.
bool host_exists(const std::filesystem::path& path);
