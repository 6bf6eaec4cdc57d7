// A squeezed image, expanded by quobrant's own unsqueezer
// (src/dos/images/squeezed.h) for decode.c, which is C. The archive worker
// gives the page what was squeezed, and the page gives that to the
// program, whose own reader of its format reads it as on the command line
// (libdsk's drivers would give a sector that the format marks bad as good
// bytes); libdsk reads it only when no reader of the program's takes it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "dos/images/archive_formats.h"
#include "dos/images/archive_reply.h"
#include "dos/images/squeezed.h"

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The whole file, up to one byte more than most.
std::vector<uint8_t> file_bytes_up_to(std::FILE* file, size_t most) {
  std::vector<uint8_t> bytes(most + 1);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  return bytes;
}

}  // namespace

// 1: image_path is squeezed and expanded_path holds what was squeezed; 0:
// it is not squeezed; 4: it does not expand whole, and why (size bytes,
// ended by a zero byte) says so as the program does; 2 on an error of the
// worker's own files.
extern "C" int quobrant_unsqueeze(const char* image_path, const char* expanded_path, char* why, size_t size) {
  const file_ptr image(std::fopen(image_path, "rb"));
  if (!image) return 2;
  const std::vector<uint8_t> squeezed = file_bytes_up_to(image.get(), squeezed_most_bytes);
  if (!begins_as_squeezed(std::span(squeezed).first(std::min(squeezed.size(), squeezed_signature_bytes)))) return 0;
  std::vector<uint8_t> expanded;
  if (squeezed.size() > squeezed_most_bytes ||
      unsqueeze(squeezed, squeezed_most_bytes, &expanded) != unsqueeze_outcome::expanded) {
    std::snprintf(why, size, "%s", refusal_text(archive_format_by_key("sq"), refusal_reason::unreadable, 0).c_str());
    return 4;
  }
  file_ptr out(std::fopen(expanded_path, "wb"));
  if (!out || std::fwrite(expanded.data(), 1, expanded.size(), out.get()) != expanded.size()) return 2;
  return std::fclose(out.release()) == 0 ? 1 : 2;
}
