// Host errors as DOS reports them.
#pragma once

#include <cstdint>

// The DOS error code for a failed host call's errno: a missing name is
// "file not found", a directory missing on the way "path not found", a
// read-only file system "write protected", an I/O error "general failure",
// and whatever else refuses the call "access denied".
uint16_t dos_error_from_errno(int error);
