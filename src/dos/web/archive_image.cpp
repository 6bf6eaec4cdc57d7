// Archive images in the browser (archive_image.h): there is no child
// process to run libdsk in. The page's archive worker decodes such images
// before the program sees them; one that still reaches the program is
// refused, as a build without libdsk refuses it.
#include "dos/images/archive_image.h"

#include <vector>

#include "dos/unix/media.h"

archive_result read_archive_image(const std::string& host_path, archive_image* image, std::string* why) {
  *image = archive_image{};
  why->clear();
  std::vector<uint8_t> leading;
  if (!leading_bytes_of_image(host_path, &leading)) return archive_result::not_archive;
  return refuse_archive_without_libdsk(leading, why);
}
