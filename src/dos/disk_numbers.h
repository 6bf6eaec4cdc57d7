// The disk of a set that a file's name says it lies on: a volume file's
// extension is its disk number (FILE0007.12 lies on disk 12; a one-file
// set's NAME.12 too). What a drive of several disks goes by, and what the
// page asks of an image before a run; and whether a disk's volume files
// of a number are of another set, by which the drive passes such a disk
// over and the page names it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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

// The number that a volume file's name carries where the stem has '?'
// (FILE0007.12: 7); nullopt for one without digits there.
inline std::optional<uint32_t> volume_number_of(std::string_view stem, std::string_view name) {
  uint32_t number = 0;
  bool any = false;
  for (size_t at = 0; at < stem.size() && at < name.size(); ++at) {
    if (stem[at] != '?') continue;
    if (name[at] < '0' || name[at] > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(name[at] - '0');
    any = true;
  }
  return any ? std::optional<uint32_t>(number) : std::nullopt;
}

// Whether the set's volume file k may lie on disk number: one of the set's
// files, which does not begin on a later disk. A file that begins on an
// earlier disk (or where the catalogue names none) may run on to it.
inline bool may_lie_on(std::span<const int16_t> first_disks, uint32_t k, int32_t number) {
  if (k < 1 || k > first_disks.size()) return false;
  const int16_t first = first_disks[k - 1];
  return first <= 0 || first <= number;
}

// Whether the names (a disk's root) hold disk number of another set than
// the one whose files begin on first_disks (by volume number, FILE0001
// first): every volume file of that disk among them (stem's) is of no disk
// of that number of this set. One volume that may be this set's keeps the
// disk, so that a disk of the set is never passed over; with no first
// disks nothing is known, and no disk is another set's.
inline bool holds_only_another_sets_disk(std::span<const std::string> names, std::string_view stem, int32_t number,
                                         std::span<const int16_t> first_disks) {
  if (number < 1 || first_disks.empty()) return false;
  return std::none_of(names.begin(), names.end(), [&](const std::string& name) {
    if (disk_number_of(stem, name) != number) return false;
    const std::optional<uint32_t> k = volume_number_of(stem, name);
    return !k || may_lie_on(first_disks, *k, number);
  });
}
