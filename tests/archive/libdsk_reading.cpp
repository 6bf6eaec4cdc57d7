// libdsk's own reading of a floppy image, for the differential mutation
// run (tests/archive/differential-restore): every sector of a 720K or
// 1440K DOS floppy read with dsk_pread through the given libdsk driver,
// written out as a raw image, and the sectors libdsk could not read as a
// GNU ddrescue map (their bytes zeros in the image, '-' in the map), so
// that quobrant can restore from what libdsk made of the image.
//
//   libdsk_reading TYPE KILOBYTES IMAGE RAW MAP
//
// The layout is the floppy's, not libdsk's probe of the boot sector: a
// damaged boot sector must not make libdsk read the wrong sectors (only
// the data rate is the probe's). Exit
// status 0 with the image and the map written, 3 when libdsk cannot open
// the image as TYPE, 1 on a host failure, 2 on a bad command line.
//
// This runs libdsk in its own process without the sanitizers (libdsk is
// not hardened, and damaged images crash it: the caller counts that as
// libdsk giving nothing). The image is never closed through libdsk, since
// closing may write to it; the caller gives a copy under a file-size limit
// all the same.
// libdsk.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <libdsk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t sector_bytes = 512;

bool floppy_layout(std::string_view kilobytes, DSK_GEOMETRY* geometry) {
  const dsk_format_t format = kilobytes == "720" ? FMT_720K : kilobytes == "1440" ? FMT_1440K : FMT_UNKNOWN;
  if (format == FMT_UNKNOWN || dg_stdformat(geometry, format, nullptr, nullptr) != DSK_ERR_OK) return false;
  geometry->dg_secbase = 1;
  return geometry->dg_secsize == sector_bytes;
}

// One line of the map per run of sectors of one status.
struct map_run {
  uint64_t begin;
  uint64_t size;
  char status;
};

void add_to_runs(std::vector<map_run>* runs, uint64_t begin, char status) {
  if (!runs->empty() && runs->back().status == status) {
    runs->back().size += sector_bytes;
    return;
  }
  runs->push_back({begin, sector_bytes, status});
}

bool write_map(const char* path, const std::vector<map_run>& runs) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  std::fprintf(file, "# Mapfile. Created by libdsk_reading\n# current_pos  current_status  current_pass\n");
  std::fprintf(file, "0x00000000     +               1\n#      pos        size  status\n");
  for (const map_run& run : runs)
    std::fprintf(file, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(run.begin),
                 static_cast<unsigned long long>(run.size), run.status);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: libdsk_reading TYPE KILOBYTES IMAGE RAW MAP\n");
    return 2;
  }
  DSK_GEOMETRY geometry{};
  if (!floppy_layout(argv[2], &geometry)) {
    std::fprintf(stderr, "libdsk_reading: no floppy of %s KB\n", argv[2]);
    return 2;
  }
  DSK_PDRIVER driver = nullptr;
  const dsk_err_t opened = dsk_open(&driver, argv[3], argv[1], nullptr);
  if (opened != DSK_ERR_OK) {
    std::printf("libdsk cannot open it: %s\n", dsk_strerror(opened));
    return 3;
  }
  // Some drivers (SAP's) find no sector at another data rate than the
  // image's header gives; libdsk's probe says which, when it can.
  DSK_GEOMETRY probed{};
  if (dsk_getgeom(driver, &probed) == DSK_ERR_OK) {
    geometry.dg_datarate = probed.dg_datarate;
    geometry.dg_fm = probed.dg_fm;
  }
  FILE* raw = std::fopen(argv[4], "wb");
  if (raw == nullptr) return 1;
  std::vector<map_run> runs;
  std::vector<uint8_t> buffer(8192);
  uint64_t at = 0;
  uint32_t unreadable = 0;
  for (dsk_pcyl_t cylinder = 0; cylinder < geometry.dg_cylinders; ++cylinder)
    for (dsk_phead_t head = 0; head < geometry.dg_heads; ++head)
      for (dsk_psect_t sector = 0; sector < geometry.dg_sectors; ++sector) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const dsk_err_t error = dsk_pread(driver, &geometry, buffer.data(), cylinder, head, geometry.dg_secbase + sector);
        // A sector libdsk reports any error for holds no data: zeros, and
        // unfinished in the map, whatever bytes libdsk left in the buffer.
        if (error != DSK_ERR_OK) {
          std::fill(buffer.begin(), buffer.end(), 0);
          ++unreadable;
        }
        add_to_runs(&runs, at, error == DSK_ERR_OK ? '+' : '-');
        if (std::fwrite(buffer.data(), 1, sector_bytes, raw) != sector_bytes) return 1;
        at += sector_bytes;
      }
  if (std::fclose(raw) != 0 || !write_map(argv[5], runs)) return 1;
  std::printf("%u of %llu sectors unreadable\n", unreadable, static_cast<unsigned long long>(at / sector_bytes));
  // Not dsk_close: closing may write the image.
  std::fflush(stdout);
  std::_Exit(0);
}
