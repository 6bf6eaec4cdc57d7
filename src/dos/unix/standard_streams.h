// The process's standard descriptors at start. (The standard DOS
// handles on them, open_standard_handles, are declared in machine.h.)
#pragma once

// Opens each of descriptors 0, 1 and 2 that the process was started
// without on /dev/null. Until then the first file the run opens would be
// given one of them, and console text written to standard output or error
// would land in that file. False when /dev/null cannot be opened.
bool open_closed_standard_streams();
