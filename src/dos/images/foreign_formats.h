// Files that a rescuer may give for a disk and that are no image quobrant
// reads: flux and track images, other machines' image formats, archives
// and programs, each known by its signature. When such a file is refused,
// the words say what it is and what to do with it, instead of naming a
// field of a boot sector that it never had.
//
// The rows are consulted only after the file has failed as every image
// that quobrant reads, so a signature here can never keep a readable disk
// out; and a file that begins as a DOS boot sector (an x86 jump) keeps the
// refusal of its boot sector's fields, however it is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct foreign_format {
  std::string_view magic;   // the bytes it begins with; empty when it has none
  std::string_view what;    // "a SuperCard Pro flux image"
  std::string_view advice;  // "quobrant reads sector images"
  // Whether the first bytes and the size of the file bear the rest of the
  // format's shape, where the magic alone says too little; or nullptr.
  bool (*signed_as)(std::span<const uint8_t> head, uint64_t file_bytes);
};

// Enough of a file's first bytes for every row: a JV3 image's table of
// sectors and its write-protect byte.
inline constexpr size_t foreign_signature_bytes = 8704;

// The row whose signature head (the file's first bytes, up to
// foreign_signature_bytes) bears, for a file of file_bytes; or nullptr.
const foreign_format* foreign_format_of(std::span<const uint8_t> head, uint64_t file_bytes);

// Why a file that no reader took is refused, in words for the person who
// gave it: what its signature says it is ("a ZIP archive: unpack it and
// give the disk images in it"), or "not a disk image that quobrant reads"
// and what its first bytes are. "" when the file may be a damaged DOS disk
// (it begins with an x86 jump, ends its first sector with 55h AAh or gives
// a sector size there), whose refusal names the field that failed.
std::string foreign_file_refusal(std::span<const uint8_t> head, uint64_t file_bytes);
