// The archive worker's formats that quobrant reads itself
// (src/dos/images/formats.h): read with the same readers as the command
// line's drives, not with libdsk, so that the web edition finds the same
// sectors unreadable in the same images, and a damaged image gives back
// what it gives back on the command line. A squeezed image of one of them
// (src/dos/images/squeezed.h) is expanded here and read by the same reader, as
// the command line's archive child does: libdsk's drivers would give a
// sector that the format marks bad as good bytes.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/images/squeezed.h"
#include "dos/images/archive_formats.h"
#include "dos/images/archive_reply.h"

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
bool write_sectors(floppy_reader& volume, const char* raw_path, const char* flags_path) {
  file_ptr raw(std::fopen(raw_path, "wb"));
  file_ptr flags(std::fopen(flags_path, "wb"));
  if (!raw || !flags) return false;
  bool written = true;
  read_every_sector(volume, [&](std::span<const uint8_t> sector, bool unreadable) {
    written = written && std::fwrite(sector.data(), 1, sector.size(), raw.get()) == sector.size() &&
              std::fputc(unreadable ? 1 : 0, flags.get()) != EOF;
  });
  return written && std::fclose(raw.release()) == 0 && std::fclose(flags.release()) == 0;
}

// The whole file, up to one byte more than most.
std::vector<uint8_t> file_bytes_up_to(std::FILE* file, size_t most) {
  std::vector<uint8_t> bytes(most + 1);
  if (std::fseek(file, 0, SEEK_SET) != 0) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  return bytes;
}

// Reads the volume that read_at gives, of that format, into the worker's
// files: decode_own_format's answers.
int decode_volume(const floppy_format& format, floppy_read_at read_at, const char* raw_path, const char* flags_path,
                  const char* info_path) {
  const archive_format* named = archive_format_by_key(format.key);
  const std::unique_ptr<floppy_reader> volume = format.volume(std::move(read_at));
  uint32_t figure = 0;
  if (const floppy_outcome outcome = volume->open(&figure); outcome != floppy_outcome::laid_out)
    return say(info_path, refusal_text(named, outcome, figure)) ? 4 : 2;
  if (!write_sectors(*volume, raw_path, flags_path)) return 2;
  return say(info_path, named->name) ? 0 : 2;
}

// A squeezed image: its expansion read by quobrant's reader of its format;
// -1 when it holds no such format (libdsk then reads it), 4 when it does
// not expand whole.
int decode_squeezed(std::FILE* image, const char* raw_path, const char* flags_path, const char* info_path) {
  const std::vector<uint8_t> squeezed = file_bytes_up_to(image, squeezed_most_bytes);
  std::vector<uint8_t> expanded;
  if (squeezed.size() > squeezed_most_bytes ||
      unsqueeze(squeezed, squeezed_most_bytes, &expanded) != unsqueeze_outcome::expanded)
    return say(info_path, refusal_text(archive_format_by_key("sq"), refusal_reason::unreadable, 0)) ? 4 : 2;
  const std::span<const uint8_t> bytes(expanded);
  const floppy_format* format = own_floppy_format(bytes.first(std::min(bytes.size(), floppy_signature_bytes)));
  if (format == nullptr) return -1;
  return decode_volume(*format, floppy_bytes_reader(bytes), raw_path, flags_path, info_path);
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
  if (format != nullptr) return decode_volume(*format, reader_of(image.get()), raw_path, flags_path, info_path);
  if (begins_as_squeezed(std::span(head).first(got)))
    return decode_squeezed(image.get(), raw_path, flags_path, info_path);
  return -1;
}
