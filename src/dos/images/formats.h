// The one table of the floppy archive formats that quobrant reads itself
// (floppy_reader.h): ImageDisk, TeleDisk, QRST, LDBS, DSK, EDSK, CopyQM,
// ApriDisk, YDSK, SAP and CFI, a row each. The command line's drives read
// them through the host's medium (src/dos/images/floppy_medium.h); the web
// edition reads them with the same readers, so that both find the same
// sectors unreadable.
//
// Everything else that lists the formats comes from this table: the names
// in refusals (archive_formats.h), the fuzz targets (tests/fuzz globs
// fuzz_*_image.cpp) and the tests' lists of formats (tests/archive reads
// the keys of formats.cpp). A new format is its reader's file, one row in
// formats.cpp, its tests and its fuzz seeds; tests/archive's table test
// says what is missing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "dos/images/archive_formats.h"
#include "dos/images/floppy_reader.h"

// A format's row: its names (the key, as libdsk calls the format, and the
// name and article for people), the leading bytes for when libdsk cannot
// answer, then what quobrant's own reader needs.
struct floppy_format : archive_format {
  std::string_view extension;    // the file name's usual ending: ".imd"
  std::string_view fuzz_target;  // tests/fuzz/<fuzz_target>.cpp, seeded from corpus/<fuzz_target>/
  size_t signature_bytes;        // how many of the first bytes signed_as needs
  // Whether the first bytes bear the format's signature; nullptr for a
  // format that has none (CFI), which a file is taken for by its name.
  bool (*signed_as)(std::span<const uint8_t> head);
  std::unique_ptr<floppy_reader> (*reader)(floppy_read_at read_at);

  // Whether head (at least signature_bytes long) bears the signature; a
  // format without one takes any bytes, for a file that its name makes one.
  bool bears(std::span<const uint8_t> head) const {
    return signed_as == nullptr || (head.size() >= signature_bytes && signed_as(head.first(signature_bytes)));
  }
};

// Every row, in the order their signatures are tried.
std::span<const floppy_format> own_floppy_formats();

// Enough of a file's first bytes for every format's signature: CopyQM's
// is its whole header, whose sum must hold.
inline constexpr size_t floppy_signature_bytes = 133;

// The format whose signature head (the file's first bytes, as many as it
// has up to floppy_signature_bytes) bears, or nullptr. A format without a
// signature (CFI) is never the answer: the caller takes a file for it by
// its name (named_as_cfi in archive_formats.h).
const floppy_format* own_floppy_format(std::span<const uint8_t> head);

// The format that a drive reads the file at path with, whose first bytes
// are head: CFI by its name, every other by its signature; or nullptr.
const floppy_format* own_floppy_format_of_file(std::string_view path, std::span<const uint8_t> head);

// Whether a file of this name is taken for a disk image by its ending
// (any case): a format's of the table (".imd", ".td0", ...) or a raw
// image's (".img", ".ima", ".vfd", ".flp", ".dsk"). What a folder of
// images is made of: a name says nothing of what the file holds.
bool named_as_disk_image(std::string_view name);

// The format of that key ("imd", "tele", "copyqm", ...), or nullptr.
const floppy_format* own_floppy_format_by_key(std::string_view key);

// A file held in memory, as a reader reads it; bytes must outlive the
// reader (an image expanded from a squeezed file, squeezed.h).
floppy_read_at floppy_bytes_reader(std::span<const uint8_t> bytes);

// Every sector of an opened reader in logical order, each given to put with
// whether it can be read; an unreadable sector's bytes are zeros, never
// what the reader left in them.
void read_every_sector(floppy_reader& reader,
                       const std::function<void(std::span<const uint8_t> sector, bool unreadable)>& put);
