// libdsk-squeeze IN OUT: writes IN squeezed by libdsk's own squeezer to
// OUT (libdsk_squeeze.h), for the browser tests' fixtures. Exit status 1
// when libdsk refused.
#include <cstdio>

#include "libdsk_squeeze.h"
#include "scratch_dir.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: libdsk-squeeze IN OUT\n", stderr);
    return 2;
  }
  return libdsk_squeeze(read_host_bytes(argv[1]), argv[2]) ? 0 : 1;
}
