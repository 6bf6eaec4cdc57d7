// The process on a POSIX host (host_process.h): its standard descriptors,
// its signals and its allocator, set before the machine is.
#include "dos/host_process.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "dos/unix/fatal_signals.h"

namespace {

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Opens each of descriptors 0, 1 and 2 that the process was started
// without on /dev/null. Until then the first file the run opens would be
// given one of them, and console text written to standard output or error
// would land in that file. False when /dev/null cannot be opened.
bool open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_closed(fd)) continue;
    // The ones below are open, so open gives fd itself; dup2 is for a
    // descriptor that another thread might have taken in between.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

// Large blocks (a decoded disk image, 1.44 MB for a floppy) are mapped
// each on its own and given back when freed. glibc otherwise raises its
// threshold for that after the first such block is freed, and from then
// on keeps the decoded images of a disk sequence in its heap, where the
// next image's block cannot reuse the last one's: a hundred disks decoded
// by libdsk then cost two images of memory instead of one. A block the
// size of a reader's stream buffer (256 KiB) stays in the heap, where the
// next disk's reader takes the last one's again: mapped, each disk of a
// sequence would pay for a fresh mapping and its pages' faults.
void keep_large_blocks_apart() {
#if defined(__GLIBC__)
  // Setting the threshold at all turns glibc's moving thresholds off: the
  // heap is then trimmed only above twice it, as the moving one would
  // have it, so that a buffer freed at the heap's top is there for the
  // next disk's reader without a round trip to the kernel.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace

void host_process_start() {
  if (!open_closed_standard_streams()) {
    std::fputs("quobrant: a standard stream is closed and /dev/null cannot be opened in its place\n", stderr);
    std::exit(2);
  }
  install_fatal_signal_handlers();
  keep_large_blocks_apart();
}

void host_quiet_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}
