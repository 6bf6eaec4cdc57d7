// The disk of a set that a file's name says it lies on: a volume file's
// extension is its disk number (FILE0007.12 lies on disk 12; a one-file
// set's NAME.12 too). What a drive of several disks goes by, and what the
// page asks of an image before a run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dos/ascii.h"

// One part of an 8.3 name against a DOS pattern's part: '?' stands for any
// one character or, at the end, for none; letters in either case.
inline bool name_part_matches(std::string_view pattern, std::string_view part) {
  const size_t length = std::max(pattern.size(), part.size());
  for (size_t at = 0; at < length; ++at) {
    if (at < pattern.size() && pattern[at] == '?') continue;
    if (at >= pattern.size() || at >= part.size() || ascii_upper(pattern[at]) != ascii_upper(part[at])) return false;
  }
  return true;
}

// A name's stem and extension, split at its first dot.
inline std::pair<std::string_view, std::string_view> split_dos_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The disk number that a volume file's name carries (one to three digits
// of extension), when its stem matches stem (a DOS pattern: "????????"
// for any).
inline std::optional<int32_t> disk_number_of(std::string_view stem, std::string_view name) {
  const auto [base, extension] = split_dos_name(name);
  const bool number = !extension.empty() && extension.size() <= 3 &&
                      std::all_of(extension.begin(), extension.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number || !name_part_matches(stem, base)) return std::nullopt;
  return std::stoi(std::string(extension));
}
