// Stand-in for the archive image reader, compiled only while the tree has
// no src/dos/unix/archive_image.cpp (the reader that runs libdsk in a
// contained child): no file is taken for an archive image, so every image
// file is read as a raw image.
#include "dos/archive_image.h"

archive_result read_archive_image(const std::string&, archive_image*, std::string*) {
  return archive_result::not_archive;
}
