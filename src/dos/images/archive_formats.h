// The archive image formats that quobrant knows by name: how libdsk calls
// each (its driver or its compression), what a person calls it, and the
// bytes it begins with. The formats are the rows of the table in
// formats.h, every one of which quobrant also reads itself; libdsk's
// compressions are named beside them here.
//
// libdsk finds the format; these names only name it. The leading bytes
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

// The format that libdsk calls key, or nullptr.
const archive_format* archive_format_by_key(std::string_view key);

// The format whose leading bytes head begins with, or nullptr.
const archive_format* archive_format_by_magic(std::span<const uint8_t> head);

// "an ImageDisk image", or "a disk image" when the format is not known.
std::string an_image_of(const archive_format* format);

// Whether a file of this name is taken for a CFI image (".cfi", any case):
// CFI has no signature, and libdsk never finds it from the content.
bool named_as_cfi(std::string_view path);

// The same names for C, for the web edition's archive worker
// (web/libdsk/decode.c): the name for people and the article of the
// format or compression that libdsk calls key, or NULL when it is not
// known; whether a file of that name is taken for CFI (1) or not (0).
// The strings are the table's, and live as long as the program.
extern "C" const char* quobrant_format_name(const char* key);
extern "C" const char* quobrant_format_article(const char* key);
extern "C" int quobrant_named_as_cfi(const char* path);

// Whether the file begins as a DOS boot sector does, with an x86 jump (EBh
// or E9h). No format of libdsk's begins so, so libdsk's detection reads
// such a file as raw bytes.
bool begins_as_boot_sector(std::span<const uint8_t> head);
