// Floppy archive image files that quobrant reads itself (floppy_image.h)
// as media: scanned at every insertion, their sectors read from the file
// as the volume asks for them. imd_medium.cpp and td0_medium.cpp name the
// formats.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dos/floppy_image.h"
#include "dos/sectors.h"

struct floppy_format {
  std::string_view key;    // as archive_formats.h names it, for the refusals' words
  size_t signature_bytes;  // how many of the first bytes signed_as needs
  bool (*signed_as)(std::span<const uint8_t> head);
  std::unique_ptr<floppy_volume> (*volume)(floppy_read_at read_at);
};

// A new file at the path, or one whose size or time changed, is a new
// medium.
std::unique_ptr<medium_source> floppy_medium(const std::string& path, const floppy_format& format);
