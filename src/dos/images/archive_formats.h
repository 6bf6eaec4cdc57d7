// The archive image formats that quobrant knows by name: how libdsk calls
// each (its driver or its compression), what a person calls it, and the
// bytes it begins with.
//
// libdsk finds the format; this table only names it. The leading bytes
// serve where libdsk cannot answer: a build without libdsk, or a child
// that died before it said which driver it was trying.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct archive_format {
  std::string_view key;      // libdsk's name for the driver or compression
  std::string_view name;     // for people: "ImageDisk"
  std::string_view article;  // "a" or "an", for "an ImageDisk image"
  std::string_view magic;    // the bytes it begins with; empty when it has none
};

// Every format known by name, in no particular order.
std::span<const archive_format> archive_formats();

// The format that libdsk calls key, or nullptr.
const archive_format* archive_format_by_key(std::string_view key);

// The format whose leading bytes head begins with, or nullptr.
const archive_format* archive_format_by_magic(std::span<const uint8_t> head);

// "an ImageDisk image", or "a disk image" when the format is not known.
std::string an_image_of(const archive_format* format);

// Whether a file of this name is taken for a CFI image (".cfi", any case):
// CFI has no signature, and libdsk never finds it from the content.
bool named_as_cfi(std::string_view path);

// Whether the file begins as a DOS boot sector does, with an x86 jump (EBh
// or E9h). No format of libdsk's begins so, so libdsk's detection reads
// such a file as raw bytes.
bool begins_as_boot_sector(std::span<const uint8_t> head);
