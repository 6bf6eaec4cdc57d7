// What the process needs of its host before the machine is set up: the
// host seam's side of the start-up (host_startup.cpp) and of every new
// machine (host.cpp). The POSIX host's is unix/process.cpp, the
// browser's web/process.cpp.
#pragma once

// At the start of the process, before anything is opened: the host's own
// state made safe for the run (a descriptor the run opens must never be
// one that the console writes to; a fatal signal puts back what the run
// changed). Where that cannot be done it says why on standard error and
// ends the process with status 2.
void host_process_start();

// A write to a closed pipe or past the file-size limit is a short write
// that the program reports, not an end of the process.
void host_quiet_write_signals();
