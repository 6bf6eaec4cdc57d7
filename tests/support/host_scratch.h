// A scratch host directory for the support library's tests, to be mapped
// as a drive.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class host_scratch {
 public:
  host_scratch() {
    std::random_device random;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    do
      path_ = temp / ("quobrant-support-" + std::to_string(random()));
    while (!std::filesystem::create_directory(path_));
  }
  host_scratch(const host_scratch&) = delete;
  host_scratch& operator=(const host_scratch&) = delete;
  ~host_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::string path() const { return path_.string(); }
  bool is_directory(const std::string& name) const { return std::filesystem::is_directory(path_ / name); }
  bool is_file(const std::string& name) const { return std::filesystem::is_regular_file(path_ / name); }
  void write_file(const std::string& name) const { std::ofstream(path_ / name) << "x"; }
  void make_dir(const std::string& name) const { std::filesystem::create_directories(path_ / name); }

  // Everything below the directory, as relative paths with '/', sorted.
  std::vector<std::string> contents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
      names.push_back(entry.path().lexically_relative(path_).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};
