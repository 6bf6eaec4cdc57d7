// The report in the browser: a file in the worker's in-memory file system,
// written as the layer writes a bag's tag files (host_files.h: a temporary
// name beside its own, renamed onto it), for the page to read once the run
// has ended. The POSIX host's writer needs the fatal-signal bookkeeping
// that a worker has no use for.
#include "dos/dos.h"
#include "dos/host_files.h"
#include "dos/host_report_file.h"

uint16_t host_write_report_file(const std::string& path, std::string_view text, std::string* why) {
  return host_write_file(path, text, why) ? dos_ok : dos_write_fault;
}
