// The floppy archive formats that quobrant reads itself (floppy_image.h):
// ImageDisk, TeleDisk, CopyQM, QRST, LDBS, DSK, EDSK, ApriDisk, YDSK, SAP
// and CFI. The command line's drives read them through the host's medium
// (src/dos/unix/floppy_medium.h); the web edition's archive worker reads
// them with the same readers, so that both find the same sectors
// unreadable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "dos/images/floppy_reader.h"

struct floppy_format {
  std::string_view key;    // as archive_formats.h names it, for the refusals' words
  size_t signature_bytes;  // how many of the first bytes signed_as needs
  bool (*signed_as)(std::span<const uint8_t> head);
  std::unique_ptr<floppy_reader> (*volume)(floppy_read_at read_at);
};

// Enough of a file's first bytes for every format's signature: CopyQM's
// is its whole header, whose sum must hold.
inline constexpr size_t floppy_signature_bytes = 133;

// The format whose signature head (the file's first bytes, as many as it
// has up to floppy_signature_bytes) bears, or nullptr.
const floppy_format* own_floppy_format(std::span<const uint8_t> head);

// The format of that key ("imd", "tele", "copyqm", "qrst", "ldbs", "dsk",
// "edsk", "ydsk", "sap", "cfi"), or nullptr. CFI has no signature, so own_floppy_format
// never gives it: the caller takes a file for CFI by its name (named_as_cfi
// in unix/archive_formats.h).
const floppy_format* own_floppy_format_by_key(std::string_view key);

// A file held in memory, as a reader reads it; bytes must outlive the
// reader (an image expanded from a squeezed file, squeezed.h).
floppy_read_at floppy_bytes_reader(std::span<const uint8_t> bytes);

// Every sector of an opened volume in logical order, each given to put with
// whether it can be read; an unreadable sector's bytes are zeros, never
// what the reader left in them.
void read_every_sector(floppy_reader& volume,
                       const std::function<void(std::span<const uint8_t> sector, bool unreadable)>& put);
