// Host folders and files that the layer itself reads and writes, beside
// what the program does through its drives: the record a run leaves of
// what it wrote (a bag's tag files, bag.h). The host seam does the work
// (unix/host_files.cpp, which the browser build compiles too); the layer
// above it knows only these calls.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What stands at a host path, the entry itself: a symbolic link there is a
// link, whatever it leads to.
enum class host_entry_kind : uint8_t { missing, file, folder, link, other };
host_entry_kind host_entry_kind_at(const std::string& path);

// Whether path names a folder, links followed.
bool host_is_folder(const std::string& path);

// The names in a host folder, "." and ".." aside, in the order the host
// gives them. False, with the reason for a person in *why, when it cannot
// be read.
bool host_folder_names(const std::string& path, std::vector<std::string>* names, std::string* why);

// Makes a new folder. False with the reason in *why, also when something
// stands at path already.
bool host_make_folder(const std::string& path, std::string* why);

// Reads the regular file at path from its start to its end, handing each
// piece read to take. A link at path is refused, never followed. False
// with the reason in *why.
bool host_read_file(const std::string& path, const std::function<void(std::span<const uint8_t>)>& take,
                    std::string* why);

// Writes contents as the file at path: under a temporary name beside it
// first, flushed to the disk, then renamed onto path, so that the name
// never holds half of it and a fatal signal takes the temporary file away.
// False with the reason in *why; the temporary file then goes.
bool host_write_file(const std::string& path, std::string_view contents, std::string* why);
