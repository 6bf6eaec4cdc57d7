/*
 * Turns DOS path text into a drive number and a resolved list of names, consuming the text from
 * the left and checking each name before it joins the list. Separate helpers spell such a list for
 * comparison and test host paths for containment by prefix.
 */
#include "dos/dos_path.h"

#include "dos/ascii.h"
#include "dos/dos.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_valid_dos_name(std::string_view name) {
  static constexpr std::string_view forbidden = "\"*+,:;<=>?[]|";
  if (name.empty()) return false;
  for (const char c : name) {
    // Without the cast, a signed char would make bytes from 80h up negative and refuse them as
    // control characters.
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
    // Leading and doubled separators give empty names: "\A\\B" yields A and B.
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
  // The byte after the prefix must be a separator, or "/a/bc" would count as below "/a/b"; "/"
  // itself already ends in one.
  return root == "/" || path[root.size()] == '/';
}
