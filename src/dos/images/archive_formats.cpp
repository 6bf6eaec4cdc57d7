#include "dos/images/archive_formats.h"

#include <algorithm>
#include <array>

#include "dos/images/formats.h"

namespace {

using namespace std::string_view_literals;

// libdsk's compressions, around an image of any format; the formats
// themselves are the rows of formats.h.
constexpr std::array compressions{
    // TeleDisk's advanced compression is only ever a TeleDisk image.
    archive_format{"tdlzh", "TeleDisk", "a", "td\0"sv},
    archive_format{"sq", "squeezed", "a", "\x76\xff"},
    archive_format{"gz", "gzip-compressed", "a", ""},
    archive_format{"bz2", "bzip2-compressed", "a", ""},
    // A compression that this table does not know by name.
    archive_format{"compressed", "compressed", "a", ""},
};

// The first format, then compression, for which holds is true, or nullptr.
template <typename predicate>
const archive_format* first_named(predicate holds) {
  for (const floppy_format& format : own_floppy_formats())
    if (holds(format)) return &format;
  const auto found = std::find_if(compressions.begin(), compressions.end(), holds);
  return found == compressions.end() ? nullptr : &*found;
}

bool ends_as_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view end = text.substr(text.size() - ending.size());
  const auto lower = [](char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
  };
  return std::equal(end.begin(), end.end(), ending.begin(),
                    [&](char have, char want) { return lower(have) == lower(want); });
}

}  // namespace

const archive_format* archive_format_by_key(std::string_view key) {
  return first_named([key](const archive_format& format) { return format.key == key; });
}

const archive_format* archive_format_by_magic(std::span<const uint8_t> head) {
  return first_named([head](const archive_format& format) {
    return !format.magic.empty() && head.size() >= format.magic.size() &&
           std::equal(format.magic.begin(), format.magic.end(), head.begin(),
                      [](char want, uint8_t have) { return static_cast<uint8_t>(want) == have; });
  });
}

std::string an_image_of(const archive_format* format) {
  if (format == nullptr) return "a disk image";
  return std::string(format->article) + " " + std::string(format->name) + " image";
}

bool named_as_cfi(std::string_view path) {
  return ends_as_ignoring_case(path, own_floppy_format_by_key("cfi")->extension);
}

bool begins_as_boot_sector(std::span<const uint8_t> head) {
  return !head.empty() && (head[0] == 0xeb || head[0] == 0xe9);
}

// The names are string literals of the table, so that their data() ends
// in a NUL as C wants.
const char* quobrant_format_name(const char* key) {
  const archive_format* format = key != nullptr ? archive_format_by_key(key) : nullptr;
  return format != nullptr ? format->name.data() : nullptr;
}

const char* quobrant_format_article(const char* key) {
  const archive_format* format = key != nullptr ? archive_format_by_key(key) : nullptr;
  return format != nullptr ? format->article.data() : nullptr;
}

int quobrant_named_as_cfi(const char* path) { return path != nullptr && named_as_cfi(path) ? 1 : 0; }
