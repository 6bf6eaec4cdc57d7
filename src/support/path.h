// Path services.
#pragma once

#include <cstdint>

// 1 when the path names an existing file or directory, else 0.
uint16_t file_exists(const char* path);
// Creates every missing directory along the path, rewriting it in place
// ('/' to '\', a final '\' appended): the buffer needs room for one more
// character. 0 done, -1 failed.
int16_t make_path(char* path);
