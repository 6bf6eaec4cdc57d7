#include "libdsk_squeeze.h"

#if QUOBRANT_TEST_LIBDSK

#include <libdsk.h>

#include <vector>

bool libdsk_can_squeeze() { return true; }

// libdsk compresses a file when its driver closes it. Its raw driver
// writes a sector where the geometry puts it: a disk of one sector as
// large as the file makes the file exactly these bytes.
bool libdsk_squeeze(std::span<const uint8_t> bytes, const std::filesystem::path& path) {
  if (bytes.empty()) return false;
  std::filesystem::remove(path);
  DSK_PDRIVER driver = nullptr;
  if (dsk_creat(&driver, path.c_str(), "raw", "sq") != DSK_ERR_OK) return false;
  DSK_GEOMETRY geometry{};
  geometry.dg_sidedness = SIDES_ALT;
  geometry.dg_cylinders = 1;
  geometry.dg_heads = 1;
  geometry.dg_sectors = 1;
  geometry.dg_secbase = 1;
  geometry.dg_secsize = bytes.size();
  std::vector<uint8_t> sector(bytes.begin(), bytes.end());
  const bool wrote = dsk_pwrite(driver, &geometry, sector.data(), 0, 0, 1) == DSK_ERR_OK;
  return dsk_close(&driver) == DSK_ERR_OK && wrote;
}

#else

bool libdsk_can_squeeze() { return false; }
bool libdsk_squeeze(std::span<const uint8_t>, const std::filesystem::path&) { return false; }

#endif
