// For the page's listing of a set: the catalogue file of disk 1 copied out
// to a host file, read through the layer exactly as the program reads it
// (a disk image or a disk folder alike), with its DOS stamp. The page
// shows the files' dates and first disks from it; the layer stays the one
// reader of disks, and the page, which reads the catalogue's records, says
// how much of the file it wants.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

namespace {

// The file's first bytes, most_bytes of them or a few more, or all of a
// shorter file.
bool read_up_to(dos_handle handle, uint32_t most_bytes, std::vector<uint8_t>* bytes) {
  uint8_t block[4096];
  while (bytes->size() < most_bytes) {
    uint16_t done = 0;
    if (dos_read(handle, block, sizeof block, &done) != dos_ok) return false;
    if (done == 0) return true;
    bytes->insert(bytes->end(), block, block + done);
  }
  return true;
}

}  // namespace

// Sets the machine up with the one disk at disk_path as drive A, then
// writes to host_out the DOS date and time of dos_name (two little-endian
// words) followed by its first bytes, at least most_bytes of them when the
// file has so many. Returns 0, 1 when the disk has no such file, 2 when
// the disk or the file cannot be read.
extern "C" EMSCRIPTEN_KEEPALIVE int quobrant_web_copy_out(const char* disk_path, const char* dos_name,
                                                           uint32_t most_bytes, const char* host_out) {
  const std::string drive = std::string("A=") + disk_path;
  if (!host_configure({"--drive", drive})) return 2;
  dos_handle handle = dos_no_handle;
  const uint16_t opened = dos_open(dos_name, dos_read_only, &handle);
  if (opened == dos_file_not_found) return 1;
  if (opened != dos_ok) return 2;
  uint16_t date = 0;
  uint16_t time = 0;
  std::vector<uint8_t> bytes;
  const bool read = dos_get_file_datetime(handle, &date, &time) == dos_ok && read_up_to(handle, most_bytes, &bytes);
  dos_close(handle);
  if (!read) return 2;
  std::FILE* out = std::fopen(host_out, "wb");
  if (out == nullptr) return 2;
  const uint8_t stamp[4] = {static_cast<uint8_t>(date), static_cast<uint8_t>(date >> 8), static_cast<uint8_t>(time),
                            static_cast<uint8_t>(time >> 8)};
  const bool written = std::fwrite(stamp, 1, 4, out) == 4 && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written ? 0 : 2;
}
