// A look at what read_archive_image makes of a file, for a person at a
// shell: archive_probe IMAGE [RAW_OUT]. Prints the outcome and the format,
// the number of sectors and those that could not be read, or the refusal;
// with RAW_OUT, writes the decoded sectors there.
#include <cstdio>
#include <string>

#include "dos/images/archive_image.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: archive_probe IMAGE [RAW_OUT]\n");
    return 2;
  }
  archive_image image;
  std::string why;
  switch (read_archive_image(argv[1], &image, &why)) {
    case archive_result::not_archive:
      std::printf("not an archive image\n");
      return 0;
    case archive_result::refused:
      std::printf("refused: %s\n", why.c_str());
      return 1;
    case archive_result::decoded:
      break;
  }
  std::printf("%s image, %zu sectors\n", image.format.c_str(), image.unreadable.size());
  for (size_t sector = 0; sector < image.unreadable.size(); ++sector)
    if (image.unreadable[sector]) std::printf("sector %zu cannot be read\n", sector);
  if (argc == 3) {
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(image.sectors.data(), 1, image.sectors.size(), out) != image.sectors.size() ||
        std::fclose(out) != 0) {
      std::perror(argv[2]);
      return 2;
    }
  }
  return 0;
}
