// What the fuzz targets share: a scratch directory of their own for the
// drives, the program's standard output caught in a file so that it can be
// checked, and a check that stops the run (libFuzzer saves the input).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

// Aborts with the reason on standard error when the condition fails.
void check(bool holds, const char* what);

// A fresh directory under the system's temporary directory for this
// process, removed when the process ends normally.
const std::filesystem::path& scratch_root();

// Every file below dir (symbolic links as links, not followed) with its
// bytes, modification time and permissions; directories as entries ending
// in '/'.
using tree = std::map<std::string, std::string>;
tree snapshot(const std::filesystem::path& dir);

// Removes everything in dir, dir itself kept (created when missing).
void empty_directory(const std::filesystem::path& dir);
void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Standard output goes to a file from the first call on; each call gives
// what was printed since the last one.
std::string take_stdout();

// True when the program's output holds no control character other than
// its own newlines and bells: a name from a set never reaches the terminal
// with one.
bool console_text_is_clean(const std::string& printed);

}  // namespace fuzz
