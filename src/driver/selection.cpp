// --only: DOS patterns matched against the catalogue's stored paths.

#include "driver/selection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "dos/disk_numbers.h"
#include "driver/restore.h"

namespace {

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

// A path without its drive letter, as names between separators; empty
// names (a doubled or leading separator) are none.
std::vector<std::string_view> path_names(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':')
    path.remove_prefix(2);
  std::vector<std::string_view> names;
  size_t start = 0;
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !is_separator(path[at]))
      continue;
    if (at > start)
      names.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  return names;
}

// A stem or extension against its part of a pattern: '*' stands for the
// rest of the part, which DOS fills with '?'; what follows it in the part
// counts for nothing, as in DOS.
bool part_matches(std::string_view pattern, std::string_view part) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos)
    return name_part_matches(pattern, part);
  std::string filled(pattern.substr(0, star));
  if (part.size() > star)
    filled.append(part.size() - star, '?');
  return name_part_matches(filled, part);
}

bool name_matches(std::string_view pattern, std::string_view name) {
  const auto [pattern_stem, pattern_extension] = split_dos_name(pattern);
  const auto [stem, extension] = split_dos_name(name);
  return part_matches(pattern_stem, stem) && part_matches(pattern_extension, extension);
}

// On the error handle, as the host options' refusals are said.
void say_unmatched(const std::string& pattern) {
  const std::string line = "quobrant: --only " + std::string(printable(pattern.c_str()).text) +
                           ": no file of the set matches it\n";
  std::fflush(stdout);  // whatever was said before it comes first
  uint16_t done = 0;
  dos_write(dos_stderr, line.data(), static_cast<uint16_t>(std::min<size_t>(line.size(), UINT16_MAX)), &done);
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view stored_path) {
  const std::vector<std::string_view> names = path_names(stored_path);
  if (names.empty())
    return false;
  std::string_view rest = pattern;
  if (rest.size() >= 2 && rest[1] == ':')
    rest.remove_prefix(2);
  const bool is_path = std::any_of(rest.begin(), rest.end(), is_separator);
  if (!is_path)
    return !rest.empty() && name_matches(rest, names.back());
  const std::vector<std::string_view> wanted = path_names(rest);
  // "\WP51\": a folder and everything under it; "\" alone: the whole set.
  const bool tree = is_separator(rest.back());
  if (tree ? names.size() <= wanted.size() : names.size() != wanted.size())
    return false;
  for (size_t at = 0; at < wanted.size(); ++at) {
    if (!name_matches(wanted[at], names[at]))
      return false;
  }
  return true;
}

void choose_entries(run_record& run, const std::vector<std::string>& patterns) {
  if (patterns.empty())
    return;
  const int16_t file_count = run.header.file_count;
  run.chosen.assign(static_cast<size_t>(std::max<int16_t>(file_count, 0)), false);
  bool unmatched = false;
  for (const std::string& pattern : patterns) {
    bool matched = false;
    for (int16_t index = 0; index < file_count; ++index) {
      if (!pattern_matches(pattern, read_entry(run, index).path))
        continue;
      run.chosen[static_cast<size_t>(index)] = true;
      matched = true;
    }
    if (matched)
      continue;
    say_unmatched(pattern);
    unmatched = true;
  }
  if (unmatched)
    fail_exit(run);
}

bool entry_chosen(const run_record& run, int16_t index) {
  if (run.chosen.empty())
    return true;
  return index >= 0 && static_cast<size_t>(index) < run.chosen.size() && run.chosen[static_cast<size_t>(index)];
}

int16_t entries_not_chosen(const run_record& run) {
  return static_cast<int16_t>(std::count(run.chosen.begin(), run.chosen.end(), false));
}
