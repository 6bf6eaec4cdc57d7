// The archive worker's words for formats and its test of a CFI name, from
// the program's own table (src/dos/images/archive_formats.h), for decode.c,
// which is C: one table names the formats for the command line and the page.
#include <cstdio>
#include <string>

#include "dos/images/archive_formats.h"

extern "C" {

// What people call the format that libdsk calls key ("ImageDisk" for
// "imd"), into text (size bytes, ended by a zero byte); 0 when the table
// does not know the key.
int quobrant_format_name(const char* key, char* text, size_t size) {
  const archive_format* format = archive_format_by_key(key);
  if (format == nullptr) return 0;
  std::snprintf(text, size, "%.*s", static_cast<int>(format->name.size()), format->name.data());
  return 1;
}

// "an ImageDisk image" for libdsk's key, into text (size bytes, ended by a
// zero byte); 0 when the table does not know the key.
int quobrant_image_of(const char* key, char* text, size_t size) {
  const archive_format* format = archive_format_by_key(key);
  if (format == nullptr) return 0;
  std::snprintf(text, size, "%s", an_image_of(format).c_str());
  return 1;
}

int quobrant_named_as_cfi(const char* path) { return named_as_cfi(path) ? 1 : 0; }

}  // extern "C"
