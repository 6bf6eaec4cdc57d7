// The archive worker's formats that quobrant reads itself (ImageDisk and
// TeleDisk, src/dos/floppy_formats.h): read with the same readers as the
// command line's drives, not with libdsk, so that the web edition finds
// the same sectors unreadable in the same images, and a damaged image
// gives back what it gives back on the command line.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/floppy_formats.h"
#include "dos/unix/archive_formats.h"
#include "dos/unix/archive_reply.h"

extern "C" int decode_own_format(const char* image_path, const char* raw_path, const char* flags_path,
                                 const char* info_path);

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

floppy_read_at reader_of(std::FILE* file) {
  return [file](uint64_t offset, std::span<uint8_t> out) -> size_t {
    if (offset > static_cast<uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
      return 0;
    return std::fread(out.data(), 1, out.size(), file);
  };
}

bool say(const char* info_path, std::string_view text) {
  const file_ptr info(std::fopen(info_path, "w"));
  return info && std::fwrite(text.data(), 1, text.size(), info.get()) == text.size();
}

// Every sector in logical order, and a flag byte for each (1: it cannot be
// read, and its bytes are zeros).
bool write_sectors(floppy_volume& volume, const char* raw_path, const char* flags_path) {
  file_ptr raw(std::fopen(raw_path, "wb"));
  file_ptr flags(std::fopen(flags_path, "wb"));
  if (!raw || !flags) return false;
  std::vector<uint8_t> sector(512);
  for (uint64_t number = 0; number < volume.sector_count(); ++number) {
    uint32_t good = 0;
    const bool bad = volume.read(number, 1, sector, &good) != dos_ok;
    if (bad) std::fill(sector.begin(), sector.end(), 0);
    if (std::fwrite(sector.data(), 1, sector.size(), raw.get()) != sector.size() ||
        std::fputc(bad ? 1 : 0, flags.get()) == EOF)
      return false;
  }
  return std::fclose(raw.release()) == 0 && std::fclose(flags.release()) == 0;
}

}  // namespace

// As decode.c's main answers: 0 decoded (RAW, FLAGS, the format's name in
// INFO), 4 refused (INFO says why), 2 on an error of the worker's own
// files; -1 when the image is in no such format.
int decode_own_format(const char* image_path, const char* raw_path, const char* flags_path, const char* info_path) {
  const file_ptr image(std::fopen(image_path, "rb"));
  if (!image) return -1;
  std::array<uint8_t, floppy_signature_bytes> head{};
  const size_t got = std::fread(head.data(), 1, head.size(), image.get());
  // CFI has no signature: the image keeps the file's own name, which makes
  // it one, as on the command line.
  const floppy_format* format =
      named_as_cfi(image_path) ? own_floppy_format_by_key("cfi") : own_floppy_format(std::span(head).first(got));
  if (format == nullptr) return -1;
  const archive_format* named = archive_format_by_key(format->key);
  const std::unique_ptr<floppy_volume> volume = format->volume(reader_of(image.get()));
  uint32_t figure = 0;
  if (const floppy_outcome outcome = volume->open(&figure); outcome != floppy_outcome::laid_out)
    return say(info_path, refusal_text(named, outcome, figure)) ? 4 : 2;
  if (!write_sectors(*volume, raw_path, flags_path)) return 2;
  return say(info_path, named->name) ? 0 : 2;
}
