#include "dos/unix/host_allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
  // Setting the threshold at all turns glibc's moving threshold off; this
  // is its starting value.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
