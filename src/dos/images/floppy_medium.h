// Floppy archive image files that quobrant reads itself (floppy_reader.h)
// as media: scanned at every insertion, their sectors read from the file
// as the reader asks for them. A file that passed its whole check (a
// CopyQM image's CRC) at one insertion is not checked whole again at the
// next while it stays the same file, unchanged. formats.h names the
// formats. The file is the host seam's (host_image_file.h): this reads
// it in any build.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dos/images/formats.h"
#include "dos/disk/sectors.h"

// A new file at the path, or one whose size or time changed, is a new
// medium. in_doubt: a file whose check of the whole fails is read all the
// same (--salvage), and its sources say why their bytes may be wrong
// (sector_source::doubt); it is checked whole again at every insertion.
std::unique_ptr<medium_source> floppy_medium(const std::string& path, const floppy_format& format,
                                             bool in_doubt = false);

