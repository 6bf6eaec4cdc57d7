// Path services: existence, and making every directory along a path.
#include "support/path.h"

#include <cstddef>
#include <cstring>

#include "dos/dos.h"

namespace {

// The working copy holds a path of 127 characters and the appended '\'.
constexpr std::size_t working_copy_size = 128;

// One directory along the path: a directory goes on, anything else that
// exists stops, and a missing one is made.
bool ensure_directory(const char* path) {
  dos_file_status status{};
  if (dos_stat(path, &status) == dos_ok)
    return (status.mode & dos_mode_directory) != 0;
  return dos_mkdir(path) == dos_ok;
}

// The leading part that is never tested: the root "\" or a drive's "X:\".
std::size_t root_length(const char* path) {
  if (path[0] == '\\')
    return 1;
  if (path[1] == ':' && path[2] == '\\')
    return 3;
  return 0;
}

}  // namespace

uint16_t file_exists(const char* path) {
  dos_file_status status{};
  return dos_stat(path, &status) == dos_ok ? 1 : 0;
}

int16_t make_path(char* path) {
  std::size_t length = std::strlen(path);
  if (length < 2 || (length == 2 && path[1] == ':'))
    return 0;
  for (char* c = path; *c != '\0'; ++c)
    if (*c == '/')
      *c = '\\';
  if (path[length - 1] != '\\') {
    path[length++] = '\\';
    path[length] = '\0';
  }
  // The working copy ends before each '\' in turn, the last one included.
  if (length > working_copy_size)
    return -1;

  char working_copy[working_copy_size];
  std::size_t copied = root_length(path);
  std::memcpy(working_copy, path, copied);
  for (; copied < length; ++copied) {
    if (path[copied] == '\\') {
      working_copy[copied] = '\0';
      if (!ensure_directory(working_copy))
        return -1;
    }
    working_copy[copied] = path[copied];
  }
  return 0;
}
